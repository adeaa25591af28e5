// Item names of a text box's edit menu. The text box runs the command of the chosen
// item by its name, and the handler base disables items by the same names.
#pragma once

#include <string>

static const std::u16string kTextBoxMenuCommands[5] = {
    u"TextBox_Cut", u"TextBox_Copy", u"TextBox_Paste", u"TextBox_Delete", u"TextBox_SelectAll",
};
