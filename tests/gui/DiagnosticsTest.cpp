// The diagnostic channel: silent unless switched on, and then each transfer
// is told in its own categories.
#include <QLoggingCategory>
#include <QSet>

#include "gui/FlowFixture.h"
#include "support/TestFiles.h"

namespace zuxtest {
namespace {

// The categories of every message logged while it lives.
class HeardCategories {
public:
    HeardCategories() {
        heard().clear();
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString&) {
            heard().insert(QString::fromLatin1(context.category));
        });
    }
    ~HeardCategories() {
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules(QString());
    }
    static QSet<QString>& heard() {
        static QSet<QString> categories;
        return categories;
    }

private:
    QtMessageHandler previous_ = nullptr;
};

class DiagnosticsTest : public FlowTest {
protected:
    // A dump received and saved, then sent back.
    void receiveAndTransmit() {
        openWithOnePortEach();
        scriptDialogs();
        saveDialog->answer = path("dump.ZUX");
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        ASSERT_TRUE(sim.inject(0, sysex(100)));
        ASSERT_TRUE(waitEnded());
        openDialog->answer = path("dump.ZUX");
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        ASSERT_EQ(log().last(), "TRANSMIT:completed(100byte)");
    }
};

TEST_F(DiagnosticsTest, SilentByDefault) {
    if (qEnvironmentVariableIsSet("QT_LOGGING_RULES")) GTEST_SKIP() << "QT_LOGGING_RULES is set";
    HeardCategories messages;
    receiveAndTransmit();
    for (const QString& category : HeardCategories::heard())
        EXPECT_FALSE(category.startsWith("zux.")) << category.toStdString();
}

TEST_F(DiagnosticsTest, SwitchedOnEachTransferIsTold) {
    HeardCategories messages;
    QLoggingCategory::setFilterRules(QStringLiteral("zux.*=true"));  // as QT_LOGGING_RULES does
    receiveAndTransmit();
    for (const char* category : {"zux.midi.engine", "zux.receive", "zux.transmit"})
        EXPECT_TRUE(HeardCategories::heard().contains(category)) << category;
}

}  // namespace
}  // namespace zuxtest
