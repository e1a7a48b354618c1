// Drives the real Karvex_Test.exe as a tester would, through window
// messages: fills fields, picks list entries, clicks buttons, reads each
// message box and closes it. EnvSeed, verify, a replay, wrong passwords up
// to the lock, unlock; the initial values, Enter and Escape swallowed, the
// About item of the system menu. Run under wine64 (tests/windows_test.sh).
//
// Usage: dialog_driver KARVEX_TEST_EXE PASSWORD_AT_0 PASSWORD_AT_1
//        (the event-based token's passwords at counters 0 and 1)
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Counted by check and printed as the summary line at exit.
int passed = 0, failed = 0;
// The main dialog, found in wmain; set, select, selected and click all act on it.
HWND dialog = nullptr;

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    // First call measures the UTF-8 length, second converts; the empty case returns early because
    // a zero length would make the conversion fail.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::wstring wide(const std::string& text) {
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// Flushes after each line, so the output stays in order even if the run hangs or is killed.
void check(const char* what, bool ok, const std::string& detail = "") {
    if (ok) {
        ++passed;
        std::printf("ok - %s\n", what);
    } else {
        ++failed;
        std::printf("not ok - %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    }
    std::fflush(stdout);
}

// Reads at most 2047 characters of the control's text.
std::string text(HWND window, int id) {
    wchar_t buffer[2048] = {};
    GetDlgItemTextW(window, id, buffer, 2048);
    return utf8(buffer);
}

void set(int id, const std::string& value) {
    SendMessageW(GetDlgItem(dialog, id), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(wide(value).c_str()));
}

// CB_SETCURSEL sends no selection-change notification to the dialog, so only the selection itself
// changes.
void select(int id, int position) {
    SendDlgItemMessageW(dialog, id, CB_SETCURSEL, static_cast<WPARAM>(position), 0);
}

// Returns -1, CB_ERR, when nothing is selected.
int selected(int id) {
    return static_cast<int>(SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0));
}

// A window of the dialog class owned by the dialog, with this caption.
HWND wait_for_owned(const wchar_t* caption) {
    // Polls up to 500 times at 20 ms, about 10 s. A match must be a visible top-level window of
    // the dialog class with this caption that is owned by the dialog, and not the dialog itself.
    for (int i = 0; i < 500; ++i) {
        HWND w = nullptr;
        while ((w = FindWindowExW(nullptr, w, L"#32770", caption)) != nullptr)
            if (w != dialog && GetWindow(w, GW_OWNER) == dialog && IsWindowVisible(w)) return w;
        Sleep(20);
    }
    return nullptr;
}

// Keeps the longest Static text among the children, at most 511 characters, so the message wins
// over shorter static controls in the box.
BOOL CALLBACK longest_static(HWND child, LPARAM found) {
    wchar_t cls[16] = {};
    GetClassNameW(child, cls, 16);
    if (lstrcmpiW(cls, L"Static") == 0) {
        wchar_t buffer[512] = {};
        GetWindowTextW(child, buffer, 512);
        auto* best = reinterpret_cast<std::wstring*>(found);
        if (lstrlenW(buffer) > static_cast<int>(best->size())) *best = buffer;
    }
    return TRUE;
}

// Clicks a button and returns the message box's text, closing the box.
std::string click(int id) {
    // Posted, not sent: the click opens a modal message box, and a sent message would not return
    // until that box closed.
    PostMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
    HWND box = wait_for_owned(L"Karvex_Test");
    if (box == nullptr) return "(no message box)";
    std::wstring message;
    EnumChildWindows(box, longest_static, reinterpret_cast<LPARAM>(&message));
    // Closes the box with OK, then waits up to 5 s for the window to go away before the next step.
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    for (int i = 0; i < 250 && IsWindow(box); ++i) Sleep(20);
    return utf8(message);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: dialog_driver KARVEX_TEST_EXE PASSWORD_AT_0 PASSWORD_AT_1\n");
        return 2;
    }
    const std::string at0 = utf8(argv[2]), at1 = utf8(argv[3]);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The path is quoted so spaces in it do not split the command line.
    std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::printf("not ok - Karvex_Test.exe does not start\n0 passed, 1 failed\n");
        return 1;
    }
    // A modal dialog's window exists before its controls are filled in;
    // it is shown only once its initialisation has run, and the program
    // is idle once its message loop waits for input.
    for (int i = 0; i < 1000 && dialog == nullptr; ++i) {
        // The dialog only counts once it is visible; the loop polls for up to 1000 × 20 ms, about
        // 20 s.
        dialog = FindWindowW(L"#32770", L"Karvex_Test");
        if (dialog != nullptr && !IsWindowVisible(dialog)) dialog = nullptr;
        if (dialog == nullptr) Sleep(20);
    }
    if (dialog != nullptr) WaitForInputIdle(process.hProcess, 20000);
    check("the dialog opens, titled Karvex_Test", dialog != nullptr);
    if (dialog == nullptr) {
        TerminateProcess(process.hProcess, 1);
        std::printf("%d passed, %d failed\n", passed, failed);
        return 1;
    }

    // The serial field's text is passed as the failure detail.
    check("initial values",
          text(dialog, 1000) == "2" &&
              text(dialog, 1002) == "7D27C05E8B31F6A2D94E0C7B15A3F8E26B90D4C1" &&
              selected(1014) == 1 && selected(1010) == -1 && selected(1012) == 0 &&
              text(dialog, 1013) == "30" && selected(1015) == 0 && selected(1016) == 0,
          text(dialog, 1001));
    check("the sample serial: two letters, ten digits", text(dialog, 1001).size() == 12);

    // An event-based token at counter 0.
    select(1010, 1);
    set(1013, "0");
    std::string message = click(1003);
    check("EnvSeed: 成功！", message == "成功！", message);
    // 384 characters, the length the token tests expect for a version 2 text that carries a
    // parameter record.
    check("EnvSeed: token data in the Env Seed field", text(dialog, 1004).size() == 384);
    check("with token data the inputs are disabled", !IsWindowEnabled(GetDlgItem(dialog, 1002)));

    set(1006, at0);
    message = click(1005);
    check("Verify: 成功！", message == "成功！", message);
    // A password already accepted at counter 0 is refused when entered again.
    message = click(1005);
    check("the same password again: 失败!  ret=0xf00007", message == "失败!  ret=0xf00007",
          message);
    set(1006, "000000");
    std::string last;
    int failures = 0;
    // Nine wrong passwords in a row: the first eight report the failure message, the ninth the
    // locked one.
    for (int i = 0; i < 9; ++i) {
        last = click(1005);
        if (last == "失败!  ret=0xf00007") ++failures;
    }
    check("eight wrong passwords fail, the ninth locks: 锁定！", failures == 8 && last == "锁定！",
          std::to_string(failures) + " " + last);
    set(1006, at1);
    message = click(1005);
    check("locked: a valid password is refused", message == "锁定！", message);
    // UnLock uses the password field, which still holds at1.
    message = click(1008);
    check("UnLock with a valid password: 成功！", message == "成功！", message);

    // Sent synchronously, so when they return the dialog has handled both and must still be open
    // and visible.
    SendMessageW(dialog, WM_COMMAND, IDOK, 0);
    SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    check("Enter and Escape do not close the dialog", IsWindow(dialog) && IsWindowVisible(dialog));

    PostMessageW(dialog, WM_SYSCOMMAND, 0x0010, 0);
    HWND about = wait_for_owned(L"关于 Karvex_Test");
    check("the system menu's About item opens 关于 Karvex_Test", about != nullptr);
    if (about != nullptr) {
        // The lambda runs at once; its result is the check's condition.
        check("About: Karvex_Test，1.0 版", [&] {
            std::wstring found;
            EnumChildWindows(about, longest_static, reinterpret_cast<LPARAM>(&found));
            return utf8(found) == "Karvex_Test，1.0 版";
        }());
        PostMessageW(about, WM_COMMAND, IDOK, 0);
        for (int i = 0; i < 250 && IsWindow(about); ++i) Sleep(20);
    }
    // The item's text is string 101 of the program.
    wchar_t item[64] = {};
    // Loaded as a data file, so its string resources can be read without running any of its code.
    if (HMODULE program = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
        LoadStringW(program, 101, item, 64);
        FreeLibrary(program);
    }
    check("the About item's text", utf8(item) == "关于 Karvex_Test(&A)...", utf8(item));

    // Set KARVEX_DIALOG_HOLD to any value to keep the dialog open for 4 s before it is closed.
    if (argc > 0 && GetEnvironmentVariableW(L"KARVEX_DIALOG_HOLD", nullptr, 0) > 0) {
        std::printf("holding\n");  // for a screenshot
        std::fflush(stdout);
        Sleep(4000);
    }
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    // The process must exit within 10 s of WM_CLOSE.
    check("the dialog closes", WaitForSingleObject(process.hProcess, 10000) == WAIT_OBJECT_0);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    std::printf("%d passed, %d failed\n", passed, failed);
    // The exit status is 0 only when every check passed.
    return failed == 0 ? 0 : 1;
}
