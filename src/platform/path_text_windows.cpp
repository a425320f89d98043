#include <optional>
#include <string>
#include <vector>

#include "platform/path_text.h"
#include "platform/windows_common.h"

namespace quindle::platform {
namespace fs = std::filesystem;
using namespace detail;

fs::path name_path(const std::string& name) { return path_from_utf8(name); }

fs::path path_from_utf8(std::string_view text) { return fs::path(wide(text)); }

namespace {

// The final path of what exists at path, as the system names it (long names, links resolved, the
// case as stored), without the "\\?\" prefix; nothing when it cannot be opened.
std::optional<std::wstring> final_path(const std::wstring& path) {
  Handle handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring final(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD length =
        ::GetFinalPathNameByHandleW(handle.get(), final.data(), static_cast<DWORD>(final.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::nullopt;
    if (length < final.size()) {
      final.resize(length);
      return without_prefix(std::move(final));
    }
    final.resize(length);
  }
  return std::nullopt;
}

}  // namespace

fs::path resolved_path(const fs::path& path) {
  auto full = extended(path);
  if (full.empty()) return path;
  // The longest part that exists is resolved by the system; what follows cannot be.
  fs::path existing = without_prefix(full);
  std::vector<fs::path> missing;
  for (;;) {
    if (auto final = final_path(extended(existing))) {
      existing = *final;
      break;
    }
    if (!existing.has_relative_path()) break;
    missing.push_back(existing.filename());
    existing = existing.parent_path();
  }
  for (auto name = missing.rbegin(); name != missing.rend(); ++name) existing /= *name;
  std::wstring text = existing.native();
  while (text.size() > 3 && text.back() == L'\\') text.pop_back();
  return fs::path(text);
}

bool same_name(const fs::path& a, const fs::path& b) {
  // The system's own upper-case table, which its file systems compare names by.
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.native().size()), b.c_str(),
                                static_cast<int>(b.native().size()), TRUE) == CSTR_EQUAL;
}

bool names_follow_windows_rules() { return true; }

std::string name_case_key(std::string_view name) {
  // ntdll's table is the one NTFS and CompareStringOrdinal compare names by; surrogates stay.
  using Upcase = WCHAR(NTAPI*)(WCHAR);
  static const auto upcase = reinterpret_cast<Upcase>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlUpcaseUnicodeChar")));
  std::wstring key = wide(name);
  if (upcase) {
    for (auto& c : key) c = upcase(c);
  } else {
    ::CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
  }
  return utf8(key);
}

std::string path_text(const fs::path& path) { return utf8(path.native()); }

}  // namespace quindle::platform
