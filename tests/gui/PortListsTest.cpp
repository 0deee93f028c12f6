// The port lists: what they hold after start-up, and which button a choice enables.
#include "support/TestFiles.h"
#include "gui/FlowFixture.h"

namespace zuxtest {
namespace {

using Port = midi::SimulatedTransport::Port;

// One row of a list: its shown text and the ID held in its item data.
struct Entry {
    QString text;
    int id;  // the device ID the entry stands for; the mapper's is -1
    bool operator==(const Entry&) const = default;
};

// Lets gtest print a mismatched entry as its text and ID.
void PrintTo(const Entry& e, std::ostream* os) { *os << e.text.toStdString() << " #" << e.id; }

// Reads every row of a combo box, item data as int, so that a whole list compares at once against
// a case.
std::vector<Entry> entries(QComboBox* list) {
    std::vector<Entry> out;
    for (int i = 0; i < list->count(); ++i)
        out.push_back({list->itemText(i), list->itemData(i).toInt()});
    return out;
}

// A case: the ports given to the simulated transport and the rows each list must then hold. The
// output list ends with the mapper (-1), even with no ports.
struct Lists {
    const char* name;
    std::vector<Port> inputs, outputs;
    std::vector<Entry> in, out;
};

void PrintTo(const Lists& l, std::ostream* os) { *os << l.name; }

const char kLongName[] = "A name of exactly 31 characters";  // 31 without the NUL

// SameNames shows that rows with equal text stay apart by their IDs. LongestName shows that a
// 31-character name appears uncut.
std::vector<Lists> cases() {
    return {
        {.name = "NoPorts", .out = {{"MIDI Mapper", -1}}},
        {.name = "SameNames",
         .inputs = {{"Port"}, {"Port"}},
         .outputs = {{"Port"}, {"Port"}},
         .in = {{"Port", 0}, {"Port", 1}},
         .out = {{"Port", 0}, {"Port", 1}, {"MIDI Mapper", -1}}},
        {.name = "LongestName",
         .inputs = {{kLongName}},
         .outputs = {{kLongName}},
         .in = {{kLongName, 0}},
         .out = {{kLongName, 0}, {"MIDI Mapper", -1}}},
    };
}

class PortLists : public FlowTest, public ::testing::WithParamInterface<Lists> {};

// After start-up neither list has a current row, so TRANSMIT and RECEIVE stay disabled.
TEST_P(PortLists, HoldEveryReadablePortAndSelectNothing) {
    const Lists& c = GetParam();
    openWithPorts(c.inputs, c.outputs);
    EXPECT_EQ(entries(form->ComboBox2), c.in);
    EXPECT_EQ(entries(form->ComboBox1), c.out);
    EXPECT_EQ(form->ComboBox1->currentIndex(), -1);
    EXPECT_EQ(form->ComboBox2->currentIndex(), -1);
    EXPECT_FALSE(form->Button1->isEnabled());
    EXPECT_FALSE(form->Button2->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(, PortLists, ::testing::ValuesIn(cases()), CaseName());

using PortListsTest = FlowTest;

// With no outputs, the output list holds only the mapper at row 0.
TEST_F(PortListsTest, EachChoiceEnablesItsOwnButtonOnly) {
    openWithPorts({{"In"}}, {});
    choose(form->ComboBox2, 0);
    EXPECT_TRUE(form->Button2->isEnabled());
    EXPECT_FALSE(form->Button1->isEnabled());
    // STOP is enabled only by a running reception, never by a choice.
    EXPECT_FALSE(form->BitBtn1->isEnabled());

    choose(form->ComboBox1, 0);  // "MIDI Mapper" alone
    EXPECT_TRUE(form->Button1->isEnabled());
    EXPECT_TRUE(form->Button2->isEnabled());
    EXPECT_FALSE(form->BitBtn1->isEnabled());
}

}  // namespace
}  // namespace zuxtest
