// Text that another process wrote, made safe to print on a terminal.
#pragma once

#include <string>
#include <string_view>

// The visible form of bytes, as write(1) shows a message: C0 controls and DEL
// in caret notation (ESC as "^["), C1 controls and bytes that are not valid
// UTF-8 as "\xHH" escapes; printable ASCII and valid UTF-8 unchanged.
std::string VisibleForm(std::string_view bytes);
