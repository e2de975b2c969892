// Our declarations of the host platform's window system and graphics
// interface, under the platform's names: window classes and windows, the
// message queue and loop, timers in board time, painting, stock objects,
// text in a small built-in bitmap font, ellipses, rectangle fills,
// bitmaps from a program's resources, memory device contexts and BitBlt.
#pragma once
#include "wince/platform.h"

typedef WORD ATOM;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef struct HBRUSH__* HBRUSH;
typedef struct HBITMAP__* HBITMAP;
typedef struct HICON__* HICON;
typedef HICON HCURSOR;
typedef struct HMENU__* HMENU;
typedef void* HGDIOBJ;
typedef DWORD COLORREF;
typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

#ifndef CORVAN_RECT_DEFINED
#define CORVAN_RECT_DEFINED
typedef struct tagRECT { LONG left, top, right, bottom; } RECT;
#endif
typedef RECT* LPRECT;
typedef const RECT* LPCRECT;
typedef struct tagPOINT { LONG x, y; } POINT;

typedef struct tagWNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
} WNDCLASSW, WNDCLASS;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

typedef struct tagPAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;

// Messages.
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SETCURSOR 0x0020
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_TIMER 0x0113
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2
#define MK_LBUTTON 0x0001

// Window and class styles.
#define WS_POPUP 0x80000000u
#define WS_VISIBLE 0x10000000u
#define WS_CAPTION 0x00C00000u
#define WS_SYSMENU 0x00080000u
#define WS_EX_TOPMOST 0x00000008u
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CW_USEDEFAULT ((int)0x80000000)
#define SW_HIDE 0
#define SW_SHOW 5
#define SW_SHOWNORMAL 1

// Virtual keys.
#define VK_ESCAPE 0x1B
#define VK_UP 0x26
#define VK_DOWN 0x28
#define VK_ADD 0x6B
#define VK_F12 0x7B

// System metrics, stock objects, text and raster operations.
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define DT_CENTER 0x0001
#define DT_VCENTER 0x0004
#define DT_SINGLELINE 0x0020
#define SRCCOPY 0x00CC0020u
#define MAKEINTRESOURCE(i) ((LPCWSTR)(ULONG_PTR)(WORD)(i))
#define IS_INTRESOURCE(p) (((ULONG_PTR)(p) >> 16) == 0)
#define IDC_ARROW MAKEINTRESOURCE(32512)
#define LOWORD(l) ((WORD)((DWORD_PTR)(l) & 0xFFFF))
#define HIWORD(l) ((WORD)(((DWORD_PTR)(l) >> 16) & 0xFFFF))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)(((WORD)(l)) | ((DWORD)((WORD)(h))) << 16))
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))

WINCE_API ATOM RegisterClassW(const WNDCLASSW* cls);
WINCE_API HWND CreateWindowExW(DWORD ex_style, LPCWSTR cls, LPCWSTR name, DWORD style, int x, int y, int w, int h,
                               HWND parent, HMENU menu, HINSTANCE inst, LPVOID param);
WINCE_API BOOL DestroyWindow(HWND wnd);
WINCE_API BOOL ShowWindow(HWND wnd, int cmd);
WINCE_API BOOL UpdateWindow(HWND wnd);
WINCE_API HWND SetFocus(HWND wnd);
WINCE_API HWND GetFocus();
WINCE_API BOOL GetMessageW(LPMSG msg, HWND wnd, UINT first, UINT last);
WINCE_API BOOL TranslateMessage(const MSG* msg);
WINCE_API LRESULT DispatchMessageW(const MSG* msg);
WINCE_API LRESULT DefWindowProcW(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
WINCE_API LRESULT SendMessageW(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
WINCE_API BOOL PostMessageW(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
WINCE_API void PostQuitMessage(int code);
WINCE_API UINT_PTR SetTimer(HWND wnd, UINT_PTR id, UINT ms, TIMERPROC fn);
WINCE_API BOOL KillTimer(HWND wnd, UINT_PTR id);
WINCE_API BOOL InvalidateRect(HWND wnd, const RECT* rect, BOOL erase);
WINCE_API BOOL GetClientRect(HWND wnd, LPRECT rect);
WINCE_API HCURSOR SetCursor(HCURSOR cursor);
WINCE_API HCURSOR LoadCursorW(HINSTANCE inst, LPCWSTR name);
WINCE_API HICON LoadIconW(HINSTANCE inst, LPCWSTR name);
WINCE_API int GetSystemMetrics(int index);
WINCE_API HDC BeginPaint(HWND wnd, LPPAINTSTRUCT ps);
WINCE_API BOOL EndPaint(HWND wnd, const PAINTSTRUCT* ps);
WINCE_API int DrawTextW(HDC dc, LPCWSTR text, int chars, LPRECT rect, UINT format);
WINCE_API HGDIOBJ GetStockObject(int id);
WINCE_API HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj);
WINCE_API BOOL DeleteObject(HGDIOBJ obj);
WINCE_API BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
WINCE_API int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
WINCE_API HBITMAP LoadBitmapW(HINSTANCE inst, LPCWSTR name);
WINCE_API HDC CreateCompatibleDC(HDC dc);
WINCE_API BOOL BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop);
// A message box: nobody on the board presses its buttons, so it answers at
// once with its first button (IDOK for MB_OK) and leaves a line
// "[MessageBox] <caption>: <text>" in the debug output for the board's
// console and tests.
#define MB_OK 0x0u
#define MB_OKCANCEL 0x1u
#define MB_ICONERROR 0x10u
#define IDOK 1
WINCE_API int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
#define MessageBox MessageBoxW
#define RegisterClass RegisterClassW
#define CreateWindowEx CreateWindowExW
#define GetMessage GetMessageW
#define DispatchMessage DispatchMessageW
#define DefWindowProc DefWindowProcW
#define SendMessage SendMessageW
#define PostMessage PostMessageW
#define LoadCursor LoadCursorW
#define LoadIcon LoadIconW
#define DrawText DrawTextW
#define LoadBitmap LoadBitmapW

// A program module's resource table (made by the build from its
// pictures): what LoadBitmap and LoadIcon look names up in. The module
// exports WINCE_RESOURCES_SYMBOL returning its first entry and count.
struct WinceResource {
    const char* type;   // "BITMAP" (a DIB: info header and bits) or "ICON" (an icon file)
    const char* name;   // "IDB_PHOTOBITMAP", or "#101" for a numbered one
    const unsigned char* data;
    unsigned size;
};
#define WINCE_RESOURCES_SYMBOL "wince_module_resources"
extern "C" typedef const WinceResource* (*WinceResourcesFn)(unsigned* count);
