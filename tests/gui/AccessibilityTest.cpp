// What a screen reader is told about the window's controls, read through
// Qt's accessibility interface, which the desktop's bridge (AT-SPI) passes on.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QLabel>

#include "support/AppFixture.h"

namespace {

using AccessibilityTest = zuxtest::AppFixture;

QAccessibleInterface* accessibleOf(const char* objectName) {
    return QAccessible::queryAccessibleInterface(Form1->findChild<QObject*>(objectName));
}

// A list is named by its label until an entry is chosen; then, on Linux, Qt
// names it by the entry and tells the label through the relation "labelled
// by", which a screen reader speaks before the entry.
TEST_F(AccessibilityTest, ListsAreLabelledByTheTextAboveThem) {
    struct Case {
        const char* list;
        const char* label;
        const char* text;
    };
    for (const Case& c : {Case{"ComboBox2", "Label2", "IN device"}, Case{"ComboBox1", "Label3", "OUT device"}}) {
        SCOPED_TRACE(c.list);
        auto* list = Form1->findChild<QComboBox*>(c.list);
        QAccessibleInterface* iface = accessibleOf(c.list);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::ComboBox);
        ASSERT_EQ(list->currentIndex(), -1);
        EXPECT_EQ(iface->text(QAccessible::Name), QString::fromUtf8(c.text));

        list->addItem(QStringLiteral("USB MIDI Interface MIDI 1"));
        list->setCurrentIndex(list->count() - 1);
        EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("USB MIDI Interface MIDI 1"));
        const auto labels = iface->relations(QAccessible::Label);
        ASSERT_EQ(labels.size(), 1);
        EXPECT_EQ(labels[0].first->object(), Form1->findChild<QLabel*>(c.label));
        EXPECT_EQ(labels[0].first->role(), QAccessible::StaticText);
        EXPECT_EQ(labels[0].first->text(QAccessible::Name), QString::fromUtf8(c.text));
    }
}

TEST_F(AccessibilityTest, LogIsNamedAndReadOnly) {
    QAccessibleInterface* log = accessibleOf("Memo1");
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->text(QAccessible::Name), QStringLiteral("Status log"));
    EXPECT_EQ(log->role(), QAccessible::EditableText);
    EXPECT_TRUE(log->state().readOnly);
}

// The buttons keep the names their texts give them, and no label is tied to one.
TEST_F(AccessibilityTest, ButtonsAreNamedByTheirText) {
    const std::pair<const char*, const char*> buttons[] = {
        {"Button2", "RECEIVE"}, {"Button1", "TRANSMIT"}, {"BitBtn1", "STOP"}, {"Button3", "Log Clear"}};
    for (const auto& [name, text] : buttons) {
        SCOPED_TRACE(name);
        QAccessibleInterface* button = accessibleOf(name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->role(), QAccessible::Button);
        EXPECT_EQ(button->text(QAccessible::Name), QString::fromUtf8(text));
        EXPECT_TRUE(button->relations(QAccessible::Label).isEmpty());
    }
}

}  // namespace
