/*
 * Carries out the desktop calls on Windows through the Win32 and shell APIs, turning text between
 * UTF-8 and UTF-16 at the edge of the system calls and handing failures back as Result errors.
 * Notifications go through a replaceable NotificationArea held in an atomic pointer. The folder
 * dialog and close_folder_pickers run on different threads and meet in two atomics: a flag that is
 * never cleared once set, and the id of the thread showing a dialog. Code that uses COM opens a
 * ComScope before it takes its first COM pointer, so the pointers are released before the scope
 * leaves COM.
 */
#include "platform/windows_common.h"
// After windows.h, which windows_common.h brings.
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/desktop.h"
#include "platform/disk.h"
#include "platform/notification_area_windows.h"
#include "platform/os_error.h"
#include "platform/places.h"

namespace quindle::platform {
namespace fs = std::filesystem;
using namespace detail;
namespace {

// How long the balloon stays before its icon leaves the notification area with it.
constexpr DWORD balloon_milliseconds = 6000;

// Converts length UTF-16 units, not counting a terminator. The first call only measures and the
// second fills. Lengths below one return early because the API refuses 0 and reads -1 as "up to
// the null".
std::string narrow(const wchar_t* wide, int length) {
  if (length <= 0) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), size, nullptr, nullptr);
  return text;
}

// Copies text into a fixed field of the notification, cut to fit between two characters, never
// inside a surrogate pair.
template <size_t N>
void fill(wchar_t (&field)[N], const std::string& text) {
  std::wstring converted = wide(text);
  // One place is kept for the terminator: a field of 64 units takes at most 63. The count is in
  // UTF-16 units, which is why the text is converted before it is cut.
  size_t length = std::min(converted.size(), N - 1);
  // Applies only when text was cut: if the 63rd unit kept is the first half of a pair, 62 are
  // copied instead.
  if (length < converted.size() && length > 0 && IS_HIGH_SURROGATE(converted[length - 1])) --length;
  std::copy_n(converted.data(), length, field);
  field[length] = L'\0';
}

class SystemNotificationArea final : public NotificationArea {
 public:
  bool notify_icon(DWORD message, const NOTIFYICONDATAW& icon) override {
    // The call only reads the data, though its declaration does not say so.
    auto data = icon;
    return ::Shell_NotifyIconW(message, &data);
  }
  // Part of the interface so that an installed area decides for itself how long notify_desktop is
  // held up.
  void wait_while_shown(DWORD milliseconds) override { ::Sleep(milliseconds); }
};

SystemNotificationArea system_area;
// Null while the system's area is in use. wrap shows its notes on a thread of its own.
std::atomic<NotificationArea*> installed_area = nullptr;

// The acquire load pairs with the release in NotificationAreaInUse, so a thread that sees the
// pointer also sees the finished area behind it.
NotificationArea& area_in_use() {
  NotificationArea* area = installed_area.load(std::memory_order_acquire);
  return area ? *area : system_area;
}

// Call it straight after the failing call, since another Windows call may overwrite the thread's
// last error.
std::string last_error() { return os_error_text(static_cast<int>(::GetLastError())); }

}  // namespace

// Keeps the pointer it displaced, so scopes nest: with A installed and then B, the end of B brings
// A back. That works only if scopes end in reverse order, and the area must outlive its scope
// because only its address is held.
NotificationAreaInUse::NotificationAreaInUse(NotificationArea& area)
    : replaced_(installed_area.exchange(&area == &system_area ? nullptr : &area,
                                        std::memory_order_acq_rel)) {}

NotificationAreaInUse::~NotificationAreaInUse() {
  installed_area.store(replaced_, std::memory_order_release);
}

std::string user_name() {
  wchar_t name[257] = {};
  DWORD size = 257;
  if (!::GetUserNameW(name, &size) || size == 0) return "";
  // On success GetUserNameW counts the terminator in size: "anna" gives 5, and 4 units are
  // converted.
  return narrow(name, static_cast<int>(size - 1));
}

std::string host_name() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameW(name, &size)) return "";
  // Unlike GetUserNameW, GetComputerNameW leaves the terminator out of size on success, so nothing
  // is subtracted here.
  return narrow(name, static_cast<int>(size));
}

// Adds an icon that carries the balloon, waits, then removes it, all on the calling thread. Title
// and body are silently cut to the size of their fields.
Result<void> notify_desktop(const std::string& title, const std::string& body) {
  // The notification area wants a window to send its clicks to; an invisible one will do.
  HWND window = ::CreateWindowExW(0, L"STATIC", L"Quindle", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
  if (!window) return fail(last_error());
  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = window;
  // Window and number together identify the icon, so NIM_DELETE finds the one NIM_ADD made. Each
  // call has its own window, so a fixed number does not clash between calls that overlap.
  icon.uID = 1;
  // The flags say which fields count; without NIF_INFO the title and text of the balloon would be
  // ignored.
  icon.uFlags = NIF_ICON | NIF_TIP | NIF_INFO;
  // A system icon is named by its number, the same for both forms of the call.
  icon.hIcon = ::LoadIconA(nullptr, IDI_WARNING);
  icon.dwInfoFlags = NIIF_WARNING;
  fill(icon.szTip, "Quindle");
  fill(icon.szInfoTitle, title);
  fill(icon.szInfo, body);
  Result<void> shown;
  // Looked up once, so that adding, waiting and deleting reach the same area even if another is
  // installed meanwhile.
  auto& area = area_in_use();
  if (area.notify_icon(NIM_ADD, icon)) {
    area.wait_while_shown(balloon_milliseconds);
    area.notify_icon(NIM_DELETE, icon);
  } else {
    shown = fail("the notification area could not show the notification");
  }
  ::DestroyWindow(window);
  return shown;
}

// Success means only that Explorer was started; what it then does with the folder is not looked
// at.
Result<void> open_in_file_manager(const fs::path& folder) {
  // explorer.exe from the Windows folder itself, never one found first on the search path.
  wchar_t windows[MAX_PATH + 1];
  UINT length = ::GetWindowsDirectoryW(windows, MAX_PATH + 1);
  // Zero is a failure, and a length above MAX_PATH is the size the buffer would have needed, with
  // no path written.
  if (length == 0 || length > MAX_PATH) return fail(last_os_error());
  std::wstring program = std::wstring(windows, length) + L"\\explorer.exe";
  // Kept in a string of its own because CreateProcessW may write into the command line. Its first
  // word is the program's own name, as argv[0].
  std::wstring command_line = L"explorer.exe " + quote_argument(folder.wstring());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
    return fail("No file manager could be started (explorer: " + last_error_text() +
                "); the folder is " + utf8(folder.wstring()));
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
}

Result<void> open_url(const std::string& url) {
  auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW returns a number dressed as a handle: 2 would mean file not found, and values
  // above 32 mean success.
  if (result <= 32) return fail(last_os_error());
  return {};
}

namespace {

// A program's registered path under App Paths, for this user or the machine.
std::optional<fs::path> registered_program(const wchar_t* program) {
  std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
  key += program;
  // The user's own registration wins over the machine's; a root without a usable entry falls
  // through to the next.
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    wchar_t value[MAX_PATH * 2];
    // Counted in bytes, not characters, and set anew for each root because the call overwrites it.
    DWORD size = sizeof value;
    if (::RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
      continue;
    // The registered value may come in quotes.
    std::wstring found = value;
    // The length check keeps a lone quote, which is both first and last character, from being
    // taken for a quoted path.
    if (found.size() >= 2 && found.front() == L'"' && found.back() == L'"')
      found = found.substr(1, found.size() - 2);
    // An entry left behind by a removed program is passed over, as its file is gone.
    if (is_file(found)) return fs::path(found);
  }
  return std::nullopt;
}

}  // namespace

// Tries Edge's registration, then Edge's usual folders, then the other browsers in the order
// listed. A path is returned only after is_file has accepted it.
Result<fs::path> app_window_browser() {
  if (auto edge = registered_program(L"msedge.exe")) return *edge;
  for (auto [variable, missing] :
       {std::pair{L"ProgramFiles(x86)", "unset"}, std::pair{L"ProgramFiles", "unset"},
        std::pair{L"LOCALAPPDATA", "unset"}}) {
    auto folder = env_folder(variable, missing);
    if (!folder) continue;
    auto candidate = *folder / L"Microsoft\\Edge\\Application\\msedge.exe";
    if (is_file(candidate)) return candidate;
  }
  // Chromium's own builds register as chrome.exe too.
  for (auto program : {L"chrome.exe", L"brave.exe", L"chromium.exe"})
    if (auto found = registered_program(program)) return *found;
  return fail(
      "Quindle's window needs Microsoft Edge, Google Chrome, Brave or Chromium, and none was "
      "found: install or repair Microsoft Edge from https://www.microsoft.com/edge");
}

namespace {

// COM objects are counted, not deleted: the pointer gives back its one reference and the object
// frees itself when the last is gone.
struct ComRelease {
  void operator()(IUnknown* object) const {
    if (object) object->Release();
  }
};
// Takes over the reference the creating call handed out and adds none, so the raw pointer must not
// be released as well.
template <class T>
using ComPtr = std::unique_ptr<T, ComRelease>;

// Keeps the low 16 bits, which hold the Windows error when the HRESULT wraps one: 0x80070005
// becomes 5, access denied.
std::string com_error_text(HRESULT result) {
  return os_error_text(static_cast<int>(HRESULT_CODE(result)));
}

}  // namespace

void show_error_message(const std::string& text) {
  // Written first, because the message box blocks until the user dismisses it.
  std::fprintf(stderr, "error while running application: %s\n", text.c_str());
  ::MessageBoxW(nullptr, wide(text).c_str(), L"Quindle", MB_OK | MB_ICONERROR);
}

namespace {

// COM on the calling thread for the scope: each call runs on a thread of the bridge or the command
// worker that may never have used COM. A thread already in another apartment keeps it.
class ComScope {
 public:
  // A constructor cannot return the failure, so it is kept and callers must ask ready() before
  // using COM.
  ComScope()
      : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    // Each successful start needs one matching end, including S_FALSE for a thread already started
    // the same way. RPC_E_CHANGED_MODE counts as failed here, so another owner's apartment is left
    // alone.
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  // A copy would end COM twice for one start.
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  Result<void> ready() const {
    if (FAILED(result_) && result_ != RPC_E_CHANGED_MODE) return fail(com_error_text(result_));
    return {};
  }

 private:
  HRESULT result_;
};

// Set once the window the dialogs belong to has gone; the thread showing one, or 0.
std::atomic<bool> pickers_closed = false;
std::atomic<DWORD> picker_thread = 0;

// Posts instead of sending, so the closing thread does not wait for the dialog's. TRUE carries the
// enumeration on to the thread's next window.
BOOL CALLBACK close_window(HWND window, LPARAM) {
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

}  // namespace

// Gives up after 100 rounds of 20 ms, about two seconds, so a dialog that will not close cannot
// hold the caller for good.
void close_folder_pickers() {
  // Must come before picker_thread is read. The picker does the reverse, storing its thread and
  // then reading the flag, so at least one side sees the other and no dialog slips between them.
  pickers_closed = true;
  // A dialog still being made has no window yet, so the closing is repeated until it is gone.
  for (int attempt = 0; attempt < 100; ++attempt) {
    DWORD thread = picker_thread.load();
    if (thread == 0) return;
    ::EnumThreadWindows(thread, close_window, 0);
    ::Sleep(20);
  }
}

// Blocks the calling thread until the dialog closes. The COM scope is declared first so that it is
// destroyed last, after the pointers below.
Result<std::optional<std::string>> pick_folder_natively(const std::string& start) {
  ComScope com;
  if (auto ready = com.ready(); !ready) return fail(ready.error());

  IFileOpenDialog* raw_dialog = nullptr;
  HRESULT result = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IFileOpenDialog, reinterpret_cast<void**>(&raw_dialog));
  if (FAILED(result)) return fail(com_error_text(result));
  ComPtr<IFileOpenDialog> dialog(raw_dialog);
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  // Adds to the dialog's default options instead of replacing them. FOS_FORCEFILESYSTEM keeps the
  // choice to items that have a path, which GetDisplayName needs below.
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog->SetTitle(L"Select folder");
  if (!start.empty()) {
    IShellItem* raw_folder = nullptr;
    // A start folder that cannot be resolved is no error; the dialog then opens where it would by
    // default.
    if (SUCCEEDED(::SHCreateItemFromParsingName(wide(start).c_str(), nullptr, IID_IShellItem,
                                                reinterpret_cast<void**>(&raw_folder)))) {
      ComPtr<IShellItem> folder(raw_folder);
      dialog->SetFolder(folder.get());
    }
  }
  picker_thread = ::GetCurrentThreadId();
  result =
      pickers_closed ? HRESULT_FROM_WIN32(ERROR_CANCELLED) : dialog->Show(::GetForegroundWindow());
  // Cleared as soon as the dialog ends, so close_folder_pickers stops posting WM_CLOSE to this
  // thread's windows.
  picker_thread = 0;
  // Both the user's cancel and the flag arrive here, and count as success without a folder.
  if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::string>();
  if (FAILED(result)) return fail(com_error_text(result));
  IShellItem* raw_chosen = nullptr;
  result = dialog->GetResult(&raw_chosen);
  if (FAILED(result)) return fail(com_error_text(result));
  ComPtr<IShellItem> chosen(raw_chosen);
  wchar_t* path = nullptr;
  result = chosen->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(result)) return fail(com_error_text(result));
  // Copied out before the buffer, which the shell allocated and the caller must free, is given
  // back.
  std::string text = utf8(path);
  ::CoTaskMemFree(path);
  return std::optional<std::string>(std::move(text));
}

// The title names the file, and adding, removing and checking all go through here: an item whose
// title changed no longer finds its old shortcut.
Result<fs::path> login_item_file(const LoginItem& item) {
  auto folder = startup_folder();
  if (!folder) return folder;
  return *folder / (wide(item.title) + L".lnk");
}

Result<void> add_login_item(const LoginItem& item) {
  auto file = login_item_file(item);
  if (!file) return fail(file.error());
  if (auto made = make_folders(file->parent_path()); !made) return made;
  ComScope com;
  if (auto ready = com.ready(); !ready) return ready;
  IShellLinkW* raw_link = nullptr;
  HRESULT result = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IShellLinkW, reinterpret_cast<void**>(&raw_link));
  if (FAILED(result)) return fail(com_error_text(result));
  ComPtr<IShellLinkW> link(raw_link);
  link->SetPath(item.program.c_str());
  link->SetWorkingDirectory(item.program.parent_path().c_str());
  link->SetDescription(wide(item.comment).c_str());
  IPersistFile* raw_file = nullptr;
  // The same link object saves itself through a second interface, which brings a reference of its
  // own to release.
  result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&raw_file));
  if (FAILED(result)) return fail(com_error_text(result));
  ComPtr<IPersistFile> persist(raw_file);
  result = persist->Save(file->c_str(), TRUE);
  if (FAILED(result)) return fail(com_error_text(result));
  return {};
}

Result<void> remove_login_item(const LoginItem& item) {
  auto file = login_item_file(item);
  if (!file) return fail(file.error());
  if (!::DeleteFileW(w_path(*file))) {
    DWORD error = ::GetLastError();
    // A missing file or a missing folder both mean the item is already gone.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      return fail(os_error(static_cast<int>(error)));
  }
  return {};
}

Result<bool> login_item_enabled(const LoginItem& item) {
  auto file = login_item_file(item);
  if (!file) return fail(file.error());
  DWORD attributes = ::GetFileAttributesW(w_path(*file));
  // A folder that happens to bear the shortcut's name does not count as a login item.
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
  // Other errors, such as denied access, are reported and not passed off as "switched off".
  return fail(os_error(static_cast<int>(error)));
}

}  // namespace quindle::platform
