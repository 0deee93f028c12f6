// What a stored form description says that Qt Designer cannot: the values
// ride as dynamic properties on the widgets of the .ui file.
#pragma once

#include <functional>

class QWidget;

namespace vcl {

// Makes `form` from its description: `setupUi` makes its widgets (the code
// uic writes from the .ui file), and these are applied on `form` and every
// widget under it:
//   outerGeometry (QRect)  the window's place and size with its frame
//   fontPixelSize (int)    the font's character height in pixels
//   fontColor (QColor)     the colour of the text
//   itemHeight (int)       a TComboBox's item height
//   autoSize (bool)        a label takes the size of its text, keeping its place
// The form's own background is the system's button-face colour.
void BuildForm(QWidget* form, const std::function<void()>& setupUi);

}  // namespace vcl
