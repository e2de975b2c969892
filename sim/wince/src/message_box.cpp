// Message boxes: no one on the board answers them, so each is recorded in
// the debug output and closed at once with its first button.
#include "kstate.h"
#include "wince/gwe.h"

using namespace wince;

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT) {
    std::u16string line = u"[MessageBox] ";
    line += caption ? caption : u"Error";
    line += u": ";
    line += text ? text : u"";
    line += u"\r\n";
    debug_write(narrow(line));
    return IDOK;
}
