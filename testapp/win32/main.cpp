// Karvex_Test on Windows: dialog 102 from the resource script, in plain
// Win32 (MFC needs Microsoft's compiler). The widgets read into and write
// back from the shared handlers of dialog_logic.h, as the Qt dialog does.
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <string>

#include "dialog_logic.h"
#include "resource.h"

namespace {

using karvex_test::DialogFields;

// Empty text returns at once; otherwise the first call measures the UTF-16 length and the second
// converts into a buffer of exactly that size.
std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// The same two-pass conversion, back to UTF-8.
std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::string text_of(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    // One extra character leaves room for the terminator GetWindowTextW writes; the resize then
    // trims to the count actually copied.
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return utf8(text);
}

void set_text(HWND dialog, int id, const std::string& text) {
    SetDlgItemTextW(dialog, id, wide(text).c_str());
}

int selection(HWND dialog, int id) {
    const LRESULT at = SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0);
    // CB_ERR, meaning no selection, becomes -1, the value the Qt dialog reports for an empty combo
    // box.
    return at == CB_ERR ? -1 : static_cast<int>(at);
}

// Entries are added in order and then the selected index is set; an index of -1 leaves the list
// with no selection.
void fill_list(HWND dialog, int id, const char* const* entries, int count, int selected) {
    for (int i = 0; i < count; ++i)
        SendDlgItemMessageW(dialog, id, CB_ADDSTRING, 0,
                            reinterpret_cast<LPARAM>(wide(entries[i]).c_str()));
    SendDlgItemMessageW(dialog, id, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

// The handlers work on a snapshot of every widget; nothing is read from the dialog while they run.
DialogFields read_fields(HWND d) {
    DialogFields f;
    f.ver = text_of(d, IDC_VER);
    f.sn = text_of(d, IDC_SN);
    f.encoding = selection(d, IDC_ENCODING);
    f.seed = text_of(d, IDC_SEED);
    f.kind = selection(d, IDC_KIND);
    f.algorithm = selection(d, IDC_ALGORITHM);
    f.interval = text_of(d, IDC_INTERVAL);
    f.base_year = selection(d, IDC_BASE_YEAR);
    f.window = selection(d, IDC_WINDOW);
    f.env_seed = text_of(d, IDC_ENVSEED);
    f.password = text_of(d, IDC_PASSWORD);
    return f;
}

// The handler may change the token data and interval C in f; both are written back before the
// message box appears.
void run(HWND d, std::string (*handler)(DialogFields&)) {
    DialogFields f = read_fields(d);
    const std::string message = handler(f);
    // What a handler writes back: the token data and interval C as read.
    if (f.env_seed != text_of(d, IDC_ENVSEED)) set_text(d, IDC_ENVSEED, f.env_seed);
    set_text(d, IDC_INTERVAL, f.interval);
    MessageBoxW(d, wide(message).c_str(), L"Karvex_Test", MB_OK);
}

// With token data present, only the password row stays usable.
void enable_inputs(HWND d) {
    // Only env_seed is filled in, so inputs_enabled decides from the token data alone; the
    // password field and the verify, sync and unlock buttons are not in the list and stay usable.
    DialogFields f;
    f.env_seed = text_of(d, IDC_ENVSEED);
    const BOOL entering = karvex_test::inputs_enabled(f) ? TRUE : FALSE;
    for (int id : {IDC_VER, IDC_SN, IDC_SEED, IDC_ENVSEED_BUTTON, IDC_ENCODING, IDC_KIND,
                   IDC_ALGORITHM, IDC_BASE_YEAR, IDC_WINDOW, IDC_INTERVAL})
        EnableWindow(GetDlgItem(d, id), entering);
}

// The About box: its icon is set at init, and OK or Cancel ends it.
INT_PTR CALLBACK about_proc(HWND d, UINT message, WPARAM w, LPARAM) {
    if (message == WM_INITDIALOG) {
        SendDlgItemMessageW(d, IDC_ABOUT_ICON, STM_SETICON,
                            reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_APPLICATION)), 0);
        return TRUE;
    }
    if (message == WM_COMMAND && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL)) {
        EndDialog(d, LOWORD(w));
        return TRUE;
    }
    return FALSE;
}

// Returning FALSE hands the message to the system's default dialog handling.
INT_PTR CALLBACK dialog_proc(HWND d, UINT message, WPARAM w, LPARAM) {
    switch (message) {
        case WM_INITDIALOG: {
            // A default-constructed DialogFields supplies the starting texts and list selections.
            const DialogFields initial;
            set_text(d, IDC_VER, initial.ver);
            set_text(d, IDC_SN, initial.sn);
            set_text(d, IDC_SEED, initial.seed);
            set_text(d, IDC_INTERVAL, initial.interval);
            // Each count is how many entries of that shared table go into the list.
            fill_list(d, IDC_ENCODING, karvex_test::kEncodings, 2, initial.encoding);
            fill_list(d, IDC_KIND, karvex_test::kKinds, 2, initial.kind);
            fill_list(d, IDC_ALGORITHM, karvex_test::kAlgorithms, 7, initial.algorithm);
            fill_list(d, IDC_BASE_YEAR, karvex_test::kBaseYears, 2, initial.base_year);
            fill_list(d, IDC_WINDOW, karvex_test::kWindows, 4, initial.window);
            // The About item, after a separator, in the dialog's system menu.
            if (HMENU menu = GetSystemMenu(d, FALSE)) {
                wchar_t about[64] = {};
                LoadStringW(GetModuleHandleW(nullptr), IDS_ABOUTBOX, about, 64);
                AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
                AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, about);
            }
            const HICON icon = LoadIconW(nullptr, IDI_APPLICATION);
            SendMessageW(d, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
            SendMessageW(d, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
            return TRUE;
        }
        case WM_SYSCOMMAND:
            // The low four bits of a system command are used by the system, so they are masked off
            // before the compare.
            if ((w & 0xFFF0) == IDM_ABOUTBOX) {
                DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUTBOX), d,
                                about_proc, 0);
                return TRUE;
            }
            return FALSE;
        case WM_COMMAND:
            switch (LOWORD(w)) {
                case IDOK:      // Enter
                case IDCANCEL:  // Escape: neither closes the dialog
                    return TRUE;
                case IDC_ENVSEED_BUTTON: run(d, karvex_test::on_env_seed); return TRUE;
                case IDC_VERIFY: run(d, karvex_test::on_verify); return TRUE;
                case IDC_SYNCHRONIZE: run(d, karvex_test::on_synchronize); return TRUE;
                case IDC_UNLOCK: run(d, karvex_test::on_unlock); return TRUE;
                // EN_CHANGE arrives both from typing and from set_text in run.
                case IDC_ENVSEED:
                    if (HIWORD(w) == EN_CHANGE) enable_inputs(d);
                    return TRUE;
                default: return FALSE;
            }
        case WM_CLOSE:  // the title bar's close box, the system menu's Close
            EndDialog(d, 0);
            return TRUE;
        default: return FALSE;
    }
}

}  // namespace

// The main window is itself a modal dialog; the value passed to EndDialog, 0 from WM_CLOSE,
// becomes the exit code.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    return static_cast<int>(DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_KARVEX_TEST_DIALOG),
                                            nullptr, dialog_proc, 0));
}
