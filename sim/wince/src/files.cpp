// Files below the board root, the device namespace and the display's
// escape plumbing.
//
// Path rule: a platform path ("\Temp\a.txt", '\' or '/' between names) is
// taken below the board root; "." is skipped, ".." anywhere is refused with
// ERROR_ACCESS_DENIED, and so is a path whose existing part resolves (through
// symbolic links) outside the root. Each name matches an existing entry
// case-insensitively; a new name is created as given.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "gwe_internal.h"
#include "kstate.h"

namespace wince {
namespace {

// Serves Win32-style file, search, device and escape calls from the host's file system and from
// tables of registered callbacks. Names shaped like a device go to a driver's callbacks; other
// names pass through resolve, which turns them into a host path below the root before a host call
// is made. Opening puts a FileObj, FindObj or DeviceObj behind a kernel handle, and later calls
// fetch it back with a type check. Sharing rules rest on a per-kernel table of open files that
// CreateFileW fills and the FileObj destructor empties. The root must be set before paths resolve,
// and devices and escapes must be registered before they are used.
struct FileObj;

// Per-kernel file state, reached through fsys(). While root is empty, resolve refuses paths with
// ERROR_PATH_NOT_FOUND.
struct FileSystem : Service {
    std::string root;   // real path of the board root, or empty
    // Keyed by host device and inode, not by name, so one file reached through different spellings
    // or hard links shares one entry. The pointers do not own; each FileObj takes itself out when
    // it is destroyed.
    std::map<std::pair<dev_t, ino_t>, std::vector<FileObj*>> opens;
};

// One successful open of a host file. It owns fd and keeps the access and share flags that later
// opens are checked against.
struct FileObj : KObject {
    FileSystem* fs = nullptr;
    int fd = -1;
    DWORD access = 0, share = 0;
    std::pair<dev_t, ino_t> id{};
    // The file position lives here and not in the descriptor: reads and writes pass it to pread
    // and pwrite, and SetFilePointer changes only this number.
    uint64_t pos = 0;
    FileObj() : KObject(ObjType::File) {}
    ~FileObj() override {
        // fs is set only once an open has passed its checks. Leaving the table here ends this
        // handle's hold on sharing, and dropping an empty list keeps the table to files that are
        // open.
        if (fs) {
            auto& v = fs->opens[id];
            v.erase(std::remove(v.begin(), v.end(), this), v.end());
            if (v.empty()) fs->opens.erase(id);
        }
        if (fd >= 0) ::close(fd);
    }
};

// A search is a snapshot: FindFirstFileW fills entries completely, so files made or removed
// afterwards do not change what FindNextFileW returns.
struct FindObj : KObject {
    std::vector<WIN32_FIND_DATAW> entries;
    size_t next = 0;
    FindObj() : KObject(ObjType::Find) {}
};

// A driver's callbacks and the pointer handed back to them. The entry does not own dev, which must
// stay valid while the device is registered or a handle to it is open.
struct DevEntry {
    DeviceOps ops;
    void* dev;
};

// One open of a device. Sharing the entry keeps the callbacks reachable even after
// unregister_device has removed the name from the table.
struct DeviceObj : KObject {
    std::shared_ptr<DevEntry> d;
    // The value the driver's open returned; it is passed to the driver's other callbacks to tell
    // one open from another.
    DWORD ctx = 0;
    DeviceObj() : KObject(ObjType::Device) {}
    ~DeviceObj() override {
        // d is set only after a successful open, so a refused open never reaches the driver's
        // close.
        if (d && d->ops.close) d->ops.close(d->dev, ctx);
    }
};

struct Devices : Service {
    std::map<std::u16string, std::shared_ptr<DevEntry>> table;   // by folded name
    // Display escape handlers by escape code; ExtEscape looks them up and also answers support
    // queries from the keys.
    std::map<int, EscapeHandler> escapes;
};

// Null when there is no kernel state. resolve accepts that null and reports ERROR_PATH_NOT_FOUND,
// so callers can pass the result straight on.
FileSystem* fsys() {
    KernelState* st = ks();
    return st ? static_cast<FileSystem*>(st->fs.get()) : nullptr;
}
Devices* devs() {
    KernelState* st = ks();
    return st ? static_cast<Devices*>(st->devices.get()) : nullptr;
}

// Both arguments must be real paths. The slash test stops a mere name prefix from passing: with
// root /b/root, /b/root/x is inside but /b/root2 is not.
bool inside(const std::string& root, const std::string& real) {
    return real == root || (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
                            real[root.size()] == '/');
}

// What resolve learned about a path. A missing last name leaves parent_exists true, so callers can
// tell "file not found" from "path not found" and know whether a new name can be created.
struct Resolved {
    std::string host;            // host path
    bool exists = false;         // the whole path exists
    bool parent_exists = false;  // every name but the last exists (as folders)
    bool is_root = false;
    std::u16string last;         // the last name
};

// 0, or the error of the path.
DWORD resolve(FileSystem* fs, LPCWSTR path, Resolved* r) {
    // Splits the path into names first, then walks them from the root, matching each against the
    // real folder listing. With \Temp present, \Temp\new.txt gives exists false and parent_exists
    // true; \No\new.txt gives both false. An empty path or a lone separator gives the root itself,
    // with exists true.
    if (!fs || fs->root.empty()) return ERROR_PATH_NOT_FOUND;
    if (!path) return ERROR_INVALID_PARAMETER;
    std::vector<std::u16string> names;
    std::u16string cur;
    for (const WCHAR* p = path;; p++) {
        // The terminating zero is handled as a separator so that the last name is stored too.
        // Empty names vanish, which makes doubled and trailing separators harmless.
        if (*p == u'\\' || *p == u'/' || *p == 0) {
            // Only a whole name of two dots is refused; a name such as a..b passes.
            if (cur == u"..") return ERROR_ACCESS_DENIED;
            if (!cur.empty() && cur != u".") names.push_back(cur);
            cur.clear();
            if (!*p) break;
        } else {
            if (*p < 0x20 || std::u16string(u":*?\"<>|").find(*p) != std::u16string::npos) return ERROR_INVALID_NAME;
            cur.push_back(*p);
        }
    }
    std::string host = fs->root;
    bool exists = true;
    r->parent_exists = true;
    for (size_t i = 0; i < names.size(); i++) {
        std::u16string want = fold(names[i]);
        std::string found;
        // Once a name is missing, the rest cannot exist, so no more folders are listed and the
        // remaining names are appended as given.
        if (exists) {
            if (DIR* d = opendir(host.c_str())) {
                while (dirent* e = readdir(d)) {
                    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
                    // A match in another case is kept but the scan goes on, because the host may
                    // hold both a.txt and A.TXT and the exact spelling must be preferred.
                    if (fold(widen(e->d_name)) == want) {
                        found = e->d_name;
                        if (e->d_name == narrow(names[i])) break;   // an exact match wins
                    }
                }
                closedir(d);
            }
        }
        if (found.empty()) {
            if (i + 1 < names.size()) r->parent_exists = false;
            exists = false;
            found = narrow(names[i]);
        }
        host += "/" + found;
        if (exists) {
            // A symbolic link (anywhere) that leads out of the root is refused.
            char real[PATH_MAX];
            // Checked after each existing name, before the next folder is listed, so the walk does
            // not continue through a link that leaves the root. A link with no target fails
            // realpath and is refused as well.
            if (!realpath(host.c_str(), real) || !inside(fs->root, real)) return ERROR_ACCESS_DENIED;
            struct stat sb;
            // A file in the middle of a path counts as a missing folder: \a.txt\b ends as
            // ERROR_PATH_NOT_FOUND in the callers.
            if (i + 1 < names.size() && (stat(host.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode))) {
                r->parent_exists = false;
                exists = false;
            }
        }
    }
    r->host = host;
    r->exists = exists;
    r->is_root = names.empty();
    r->last = names.empty() ? u"" : names.back();
    return 0;
}

// Maps a host errno to a Win32 error; codes not listed become ERROR_ACCESS_DENIED.
DWORD errno_error(int e) {
    switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    default: return ERROR_ACCESS_DENIED;
    }
}

// Accepts exactly three letters, a digit and a colon, such as COM1: in either case. The tests run
// left to right and stop at the first failure, so a shorter name is not read beyond its
// terminator.
bool is_device_name(LPCWSTR n) {
    auto alpha = [](WCHAR c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
    return n && alpha(n[0]) && alpha(n[1]) && alpha(n[2]) && n[3] >= u'0' && n[3] <= u'9' && n[4] == u':' && !n[5];
}

// Compares file identity, so an open made under another spelling is found. It follows links, and
// the caller's own handles count too. A path that cannot be examined counts as not open.
bool open_elsewhere(FileSystem* fs, const std::string& host) {
    struct stat sb;
    if (stat(host.c_str(), &sb) != 0) return false;
    auto it = fs->opens.find({sb.st_dev, sb.st_ino});
    return it != fs->opens.end() && !it->second.empty();
}

// Matches without regard to case. A star first tries to stand for nothing, then takes one
// character and tries again: for *.txt on a.txt it takes the a, and the rest matches literally. A
// question mark needs exactly one character.
bool wild_match(const WCHAR* p, const WCHAR* s) {
    if (!*p) return !*s;
    if (*p == u'*') return wild_match(p + 1, s) || (*s && wild_match(p, s + 1));
    if (*s && (*p == u'?' || fold_char(*p) == fold_char(*s))) return wild_match(p + 1, s + 1);
    return false;
}

// Fills the record from the host file, following links. If stat fails, everything but the name
// stays zero.
void fill_find(const std::string& host, const std::string& name, WIN32_FIND_DATAW* fd) {
    std::memset(fd, 0, sizeof *fd);
    struct stat sb;
    if (stat(host.c_str(), &sb) == 0) {
        fd->dwFileAttributes = S_ISDIR(sb.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
        // Read-only reflects the owner's write bit alone.
        if (!(sb.st_mode & S_IWUSR)) fd->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
        uint64_t size = S_ISDIR(sb.st_mode) ? 0 : uint64_t(sb.st_size);
        // The size is split into two 32-bit halves: 5368709120 bytes become high 1 and low
        // 1073741824.
        fd->nFileSizeHigh = DWORD(size >> 32);
        fd->nFileSizeLow = DWORD(size);
        // Times: 100 ns units since 1601.
        uint64_t t = (uint64_t(sb.st_mtime) + 11644473600ull) * 10000000ull;
        // A host time of 0 gives 116444736000000000 before the split into halves. Creation and
        // access time repeat the last write time.
        fd->ftLastWriteTime = FILETIME{DWORD(t), DWORD(t >> 32)};
        fd->ftCreationTime = fd->ftLastAccessTime = fd->ftLastWriteTime;
    }
    std::u16string w = widen(name);
    // Longer names are cut to leave room for the terminating zero in the fixed array.
    size_t n = std::min<size_t>(w.size(), MAX_PATH - 1);
    std::memcpy(fd->cFileName, w.data(), n * sizeof(WCHAR));
    fd->cFileName[n] = 0;
}

// Lets the functions that return a handle set the error and leave in one statement.
HANDLE fail(DWORD e) {
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
}

} // namespace

std::unique_ptr<Service> make_fs() { return std::make_unique<FileSystem>(); }
std::unique_ptr<Service> make_devices() { return std::make_unique<Devices>(); }

// Stores the resolved path, not the one given, because inside compares it with realpath results.
// On failure the former root stays in place.
bool Kernel::set_root(const std::string& folder) {
    char real[PATH_MAX];
    struct stat sb;
    if (!realpath(folder.c_str(), real) || stat(real, &sb) != 0 || !S_ISDIR(sb.st_mode)) return false;
    static_cast<FileSystem*>(st_->fs.get())->root = real;
    return true;
}

// Refuses a name that is_device_name would not recognise, since CreateFileW could never route to
// it, and a name already taken in any case.
bool Kernel::register_device(const std::u16string& name, const DeviceOps& ops, void* dev) {
    auto* d = static_cast<Devices*>(st_->devices.get());
    if (!is_device_name(name.c_str())) return false;
    auto key = fold(name);
    if (d->table.count(key)) return false;
    d->table[key] = std::make_shared<DevEntry>(DevEntry{ops, dev});
    return true;
}

// Later opens fail, but handles already open keep their shared entry and go on calling the driver.
bool Kernel::unregister_device(const std::u16string& name) {
    return static_cast<Devices*>(st_->devices.get())->table.erase(fold(name)) > 0;
}

// A second registration for the same code replaces the first.
void Kernel::register_escape(int code, EscapeHandler h) {
    static_cast<Devices*>(st_->devices.get())->escapes[code] = std::move(h);
}

} // namespace wince

using namespace wince;

// Looks the name up by its folded form and asks the driver for a context, where 0 means refusal. A
// driver without an open callback gets context 1.
static HANDLE open_device(LPCWSTR name, DWORD access, DWORD share) {
    Devices* d = devs();
    auto it = d ? d->table.find(fold(name)) : decltype(d->table)::iterator{};
    if (!d || it == d->table.end()) return fail(ERROR_FILE_NOT_FOUND);
    auto obj = std::make_shared<DeviceObj>();
    // Cleared first so that, after a refusal, a nonzero error is the driver's own and not a
    // leftover; if it set none, ERROR_ACCESS_DENIED is used.
    SetLastError(0);
    DWORD ctx = it->second->ops.open ? it->second->ops.open(it->second->dev, access, share) : 1;
    if (!ctx) return fail(GetLastError() ? GetLastError() : ERROR_ACCESS_DENIED);
    obj->d = it->second;
    obj->ctx = ctx;
    return ks()->add_handle(obj);
}

// Works in a fixed order: route device names, resolve, apply the creation mode, open on the host,
// check sharing, truncate, then register the handle. A failure on the way returns
// INVALID_HANDLE_VALUE.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD creation, DWORD,
                   HANDLE) {
    if (!name) return fail(ERROR_INVALID_PARAMETER);
    if (is_device_name(name)) return open_device(name, access, share);
    FileSystem* fs = fsys();
    Resolved r;
    if (DWORD e = resolve(fs, name, &r)) return fail(e);
    if (r.is_root) return fail(ERROR_ACCESS_DENIED);
    bool create = false, truncate = false;
    // Turns the mode into two decisions, create and truncate. CREATE_ALWAYS on an existing file
    // truncates it and on a missing one creates it; OPEN_ALWAYS never truncates.
    switch (creation) {
    case CREATE_NEW:
        if (r.exists) return fail(ERROR_FILE_EXISTS);
        create = true;
        break;
    case CREATE_ALWAYS:
        create = !r.exists;
        truncate = r.exists;
        break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: create = !r.exists; break;
    case TRUNCATE_EXISTING:
        if (!(access & GENERIC_WRITE)) return fail(ERROR_INVALID_PARAMETER);
        truncate = true;
        break;
    default: return fail(ERROR_INVALID_PARAMETER);
    }
    if (!r.exists && !create) return fail(r.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    if (!r.parent_exists) return fail(ERROR_PATH_NOT_FOUND);
    struct stat sb;
    if (r.exists && stat(r.host.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) return fail(ERROR_ACCESS_DENIED);
    // Without GENERIC_READ or GENERIC_WRITE the host file is still opened for reading, as a
    // descriptor is needed, but ReadFile checks the stored access and refuses.
    int mode = (access & GENERIC_WRITE) ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
    // O_EXCL makes creation fail if the file has appeared since resolve looked. O_NOFOLLOW refuses
    // a link as the last name, even one that stays inside the root; that ELOOP is reported as
    // access denied.
    int fd = ::open(r.host.c_str(), mode | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT | O_EXCL : 0), 0644);
    if (fd < 0) return fail(errno == ELOOP ? ERROR_ACCESS_DENIED : errno_error(errno));
    fstat(fd, &sb);
    std::pair<dev_t, ino_t> id{sb.st_dev, sb.st_ino};
    // Sharing is tested both ways: the new access against what earlier opens share, and their
    // access against what this one shares. If a file is open for reading with share 0, another
    // open for reading clashes.
    for (FileObj* o : fs->opens[id]) {
        bool clash = ((access & GENERIC_READ) && !(o->share & FILE_SHARE_READ)) ||
                     ((access & GENERIC_WRITE) && !(o->share & FILE_SHARE_WRITE)) ||
                     ((o->access & GENERIC_READ) && !(share & FILE_SHARE_READ)) ||
                     ((o->access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE));
        if (clash) {
            ::close(fd);
            if (fs->opens[id].empty()) fs->opens.erase(id);
            return fail(ERROR_SHARING_VIOLATION);
        }
    }
    // Truncation waits until sharing is settled, so an open refused for sharing leaves the
    // contents untouched. That is why O_TRUNC is not used in the open above.
    if (truncate && ftruncate(fd, 0) != 0) {
        ::close(fd);
        return fail(errno_error(errno));
    }
    auto f = std::make_shared<FileObj>();
    f->fs = fs;
    f->fd = fd;
    f->access = access;
    f->share = share;
    f->id = id;
    fs->opens[id].push_back(f.get());
    HANDLE h = ks()->add_handle(f);
    // The open has succeeded here; ERROR_ALREADY_EXISTS only tells the caller that the file was
    // there before. It is set last so that nothing in between overwrites it.
    SetLastError((creation == CREATE_ALWAYS || creation == OPEN_ALWAYS) && r.exists ? ERROR_ALREADY_EXISTS : 0);
    return h;
}

// Fetches the object behind a handle, or null if the handle is unknown or of another type. T must
// be the class that goes with type, as the cast itself is unchecked. The returned pointer keeps
// the object alive during the call.
template <typename T>
static std::shared_ptr<T> as(HANDLE h, ObjType type) {
    KernelState* st = ks();
    auto o = st ? st->get(h) : nullptr;
    if (!o || o->type != type) return nullptr;
    return std::static_pointer_cast<T>(o);
}

// Tries the handle as a device first, then as a file. The count is zeroed at once so that it reads
// 0 on failure.
BOOL ReadFile(HANDLE h, LPVOID buf, DWORD bytes, LPDWORD done, LPOVERLAPPED) {
    if (done) *done = 0;
    if (auto d = as<DeviceObj>(h, ObjType::Device)) {
        if (!d->d->ops.read) return SetLastError(ERROR_INVALID_FUNCTION), FALSE;
        DWORD n = d->d->ops.read(d->d->dev, d->ctx, buf, bytes);
        // All ones is the driver's failure value; the last error is left as the driver set it.
        if (n == 0xFFFFFFFFu) return FALSE;
        if (done) *done = n;
        return TRUE;
    }
    auto f = as<FileObj>(h, ObjType::File);
    if (!f) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    if (!(f->access & GENERIC_READ)) return SetLastError(ERROR_ACCESS_DENIED), FALSE;
    if (!buf && bytes) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    // At or past the end of the file pread returns 0, so the call succeeds with a count of 0.
    ssize_t n = pread(f->fd, buf, bytes, off_t(f->pos));
    if (n < 0) return SetLastError(errno_error(errno)), FALSE;
    f->pos += uint64_t(n);
    if (done) *done = DWORD(n);
    return TRUE;
}

// Mirrors ReadFile, with the write callback for devices and GENERIC_WRITE for files.
BOOL WriteFile(HANDLE h, LPCVOID buf, DWORD bytes, LPDWORD done, LPOVERLAPPED) {
    if (done) *done = 0;
    if (auto d = as<DeviceObj>(h, ObjType::Device)) {
        if (!d->d->ops.write) return SetLastError(ERROR_INVALID_FUNCTION), FALSE;
        DWORD n = d->d->ops.write(d->d->dev, d->ctx, buf, bytes);
        if (n == 0xFFFFFFFFu) return FALSE;
        if (done) *done = n;
        return TRUE;
    }
    auto f = as<FileObj>(h, ObjType::File);
    if (!f) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    if (!(f->access & GENERIC_WRITE)) return SetLastError(ERROR_ACCESS_DENIED), FALSE;
    if (!buf && bytes) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    // Writing beyond the end makes the host file longer, and the gap reads as zeros. The position
    // advances by what was really written, which may be less than asked.
    ssize_t n = pwrite(f->fd, buf, bytes, off_t(f->pos));
    if (n < 0) return SetLastError(errno == ENOSPC ? ERROR_NOT_ENOUGH_MEMORY : errno_error(errno)), FALSE;
    f->pos += uint64_t(n);
    if (done) *done = DWORD(n);
    return TRUE;
}

// Moves the stored position without touching the file, so a position beyond the end is allowed.
// Devices receive only the low part and the method.
DWORD SetFilePointer(HANDLE h, LONG low, PLONG high, DWORD method) {
    if (auto d = as<DeviceObj>(h, ObjType::Device)) {
        if (!d->d->ops.seek) return SetLastError(ERROR_INVALID_FUNCTION), INVALID_SET_FILE_POINTER;
        return d->d->ops.seek(d->d->dev, d->ctx, low, method);
    }
    auto f = as<FileObj>(h, ObjType::File);
    if (!f) return SetLastError(ERROR_INVALID_HANDLE), INVALID_SET_FILE_POINTER;
    // Without high, low is a signed distance: -1 from the end of a 10-byte file gives 9. With
    // high, low is the unsigned lower half: high 0 and low -1 mean 4294967295.
    int64_t dist = high ? int64_t((uint64_t(uint32_t(*high)) << 32) | uint32_t(low)) : int64_t(low);
    int64_t base = 0;
    struct stat sb;
    switch (method) {
    case FILE_BEGIN: break;
    case FILE_CURRENT: base = int64_t(f->pos); break;
    case FILE_END:
        if (fstat(f->fd, &sb) != 0) return SetLastError(errno_error(errno)), INVALID_SET_FILE_POINTER;
        base = int64_t(sb.st_size);
        break;
    default: return SetLastError(ERROR_INVALID_PARAMETER), INVALID_SET_FILE_POINTER;
    }
    int64_t np = base + dist;
    if (np < 0) return SetLastError(ERROR_NEGATIVE_SEEK), INVALID_SET_FILE_POINTER;
    // Without high, a result must fit in 32 bits and differ from 0xFFFFFFFF, which is the failure
    // value.
    if (!high && np > 0xFFFFFFFELL) return SetLastError(ERROR_INVALID_PARAMETER), INVALID_SET_FILE_POINTER;
    f->pos = uint64_t(np);
    if (high) *high = LONG(uint64_t(np) >> 32);
    // With high given, the low half of a good position can equal the failure value; a cleared last
    // error lets the caller tell them apart.
    SetLastError(NO_ERROR);
    return DWORD(uint64_t(np));
}

DWORD GetFileSize(HANDLE h, LPDWORD high) {
    auto f = as<FileObj>(h, ObjType::File);
    struct stat sb;
    if (!f || fstat(f->fd, &sb) != 0) return SetLastError(ERROR_INVALID_HANDLE), INVALID_FILE_SIZE;
    if (high) *high = DWORD(uint64_t(sb.st_size) >> 32);
    // Cleared for the same reason as in SetFilePointer: a valid size may have a low half equal to
    // INVALID_FILE_SIZE.
    SetLastError(NO_ERROR);
    return DWORD(uint64_t(sb.st_size));
}

// Cuts or extends the file to the stored position; an extension reads as zeros.
BOOL SetEndOfFile(HANDLE h) {
    auto f = as<FileObj>(h, ObjType::File);
    if (!f) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    if (!(f->access & GENERIC_WRITE)) return SetLastError(ERROR_ACCESS_DENIED), FALSE;
    if (ftruncate(f->fd, off_t(f->pos)) != 0) return SetLastError(errno_error(errno)), FALSE;
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE h) {
    auto f = as<FileObj>(h, ObjType::File);
    if (!f) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    return TRUE;   // every write is in the host's file already
}

BOOL DeleteFileW(LPCWSTR name) {
    Resolved r;
    FileSystem* fs = fsys();
    if (DWORD e = resolve(fs, name, &r)) return SetLastError(e), FALSE;
    if (!r.exists) return SetLastError(r.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND), FALSE;
    struct stat sb;
    // lstat looks at the entry itself, so a link to a folder is not taken for a folder and unlink
    // removes just the link. The root is a folder and is refused here.
    if (lstat(r.host.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) return SetLastError(ERROR_ACCESS_DENIED), FALSE;
    // An open file is not deleted, whatever sharing its handles allow.
    if (open_elsewhere(fs, r.host)) return SetLastError(ERROR_SHARING_VIOLATION), FALSE;
    if (unlink(r.host.c_str()) != 0) return SetLastError(errno_error(errno)), FALSE;
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES) {
    Resolved r;
    if (DWORD e = resolve(fsys(), name, &r)) return SetLastError(e), FALSE;
    // The lookup ignores case, so a folder differing only in case counts as existing, as does the
    // root.
    if (r.exists) return SetLastError(ERROR_ALREADY_EXISTS), FALSE;
    if (!r.parent_exists) return SetLastError(ERROR_PATH_NOT_FOUND), FALSE;
    if (mkdir(r.host.c_str(), 0755) != 0) return SetLastError(errno_error(errno)), FALSE;
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR name) {
    Resolved r;
    if (DWORD e = resolve(fsys(), name, &r)) return SetLastError(e), FALSE;
    if (r.is_root) return SetLastError(ERROR_ACCESS_DENIED), FALSE;
    if (!r.exists) return SetLastError(r.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND), FALSE;
    // rmdir removes only empty folders; a filled one gives ERROR_DIR_NOT_EMPTY, and a plain file
    // gives ERROR_PATH_NOT_FOUND through errno_error.
    if (rmdir(r.host.c_str()) != 0) return SetLastError(errno_error(errno)), FALSE;
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR name) {
    Resolved r;
    if (DWORD e = resolve(fsys(), name, &r)) return SetLastError(e), INVALID_FILE_ATTRIBUTES;
    if (!r.exists)
        return SetLastError(r.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND), INVALID_FILE_ATTRIBUTES;
    WIN32_FIND_DATAW fd;
    // Borrows the search code so that attributes agree with those FindFirstFileW reports; the name
    // field is not used.
    fill_find(r.host, "", &fd);
    return fd.dwFileAttributes;
}

BOOL MoveFileW(LPCWSTR from, LPCWSTR to) {
    Resolved a, b;
    FileSystem* fs = fsys();
    if (DWORD e = resolve(fs, from, &a)) return SetLastError(e), FALSE;
    if (DWORD e = resolve(fs, to, &b)) return SetLastError(e), FALSE;
    if (!a.exists || a.is_root) return SetLastError(a.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND), FALSE;
    // The host's rename would silently replace an existing target, so it must be refused
    // beforehand.
    if (b.exists) return SetLastError(ERROR_ALREADY_EXISTS), FALSE;
    if (!b.parent_exists) return SetLastError(ERROR_PATH_NOT_FOUND), FALSE;
    if (open_elsewhere(fs, a.host)) return SetLastError(ERROR_SHARING_VIOLATION), FALSE;
    if (rename(a.host.c_str(), b.host.c_str()) != 0) return SetLastError(errno_error(errno)), FALSE;
    return TRUE;
}

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
    if (!pattern || !data) return fail(ERROR_INVALID_PARAMETER);
    std::u16string p = pattern;
    size_t cut = p.find_last_of(u"\\/");
    std::u16string dir = cut == std::u16string::npos ? u"\\" : p.substr(0, cut + 1);
    std::u16string wild = cut == std::u16string::npos ? p : p.substr(cut + 1);
    for (WCHAR c : dir)
        if (c == u'*' || c == u'?') return fail(ERROR_INVALID_NAME);
    FileSystem* fs = fsys();
    Resolved r;
    if (DWORD e = resolve(fs, dir.c_str(), &r)) return fail(e);
    if (!r.exists) return fail(ERROR_PATH_NOT_FOUND);
    auto find = std::make_shared<FindObj>();
    std::vector<std::string> names;
    // If the folder part names a plain file, opendir fails, no names are gathered and the result
    // is ERROR_FILE_NOT_FOUND.
    if (DIR* d = opendir(r.host.c_str())) {
        while (dirent* e = readdir(d)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
            if (wild_match(wild.c_str(), widen(e->d_name).c_str())) names.push_back(e->d_name);
        }
        closedir(d);
    }
    // The host lists names in no fixed order; sorting makes results repeatable.
    std::sort(names.begin(), names.end());
    for (auto& n : names) {
        std::string host = r.host + "/" + n;
        char real[PATH_MAX];
        if (!realpath(host.c_str(), real) || !inside(fs->root, real)) continue;   // links out of the root
        WIN32_FIND_DATAW fd;
        fill_find(host, n, &fd);
        find->entries.push_back(fd);
    }
    if (find->entries.empty()) return fail(ERROR_FILE_NOT_FOUND);
    *data = find->entries[0];
    // Entry 0 has already been handed out through data, so FindNextFileW continues with entry 1.
    find->next = 1;
    SetLastError(0);
    return ks()->add_handle(find);
}

BOOL FindNextFileW(HANDLE h, LPWIN32_FIND_DATAW data) {
    auto f = as<FindObj>(h, ObjType::Find);
    if (!f || !data) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    // next stays at the end, so further calls keep giving ERROR_NO_MORE_FILES.
    if (f->next >= f->entries.size()) return SetLastError(ERROR_NO_MORE_FILES), FALSE;
    *data = f->entries[f->next++];
    return TRUE;
}

BOOL FindClose(HANDLE h) {
    // The type check keeps file and device handles from being closed through this call.
    if (!as<FindObj>(h, ObjType::Find)) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    return CloseHandle(h);
}

BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD in_bytes, LPVOID out, DWORD out_bytes, LPDWORD returned,
                     LPOVERLAPPED) {
    auto d = as<DeviceObj>(h, ObjType::Device);
    if (!d) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    if (!d->d->ops.io_control) return SetLastError(ERROR_INVALID_FUNCTION), FALSE;
    DWORD got = 0;
    BOOL ok = d->d->ops.io_control(d->d->dev, d->ctx, code, in, in_bytes, out, out_bytes, &got);
    // The count is passed on even when the driver reports failure.
    if (returned) *returned = got;
    return ok;
}

// ---- display plumbing ---------------------------------------------------------------

static HDC const kScreenDc = reinterpret_cast<HDC>(uintptr_t(0x5C000001u));

// Contexts of windows, surfaces and memory belong to the window system.
HDC GetDC(HWND wnd) {
    if (wnd) return gwe_window_dc(wnd);
    return kScreenDc;
}
// The screen context is a constant and nothing is allocated for it, so releasing it succeeds
// without any work; other contexts go to the window system.
int ReleaseDC(HWND, HDC dc) { return dc == kScreenDc || gwe_release_dc(dc) ? 1 : 0; }
BOOL DeleteDC(HDC dc) {
    return dc == kScreenDc || gwe_release_dc(dc) ? TRUE : (SetLastError(ERROR_INVALID_HANDLE), FALSE);
}

// Passes an escape to its registered handler. A code with no handler returns 0 and leaves the last
// error alone.
int ExtEscape(HDC dc, int code, int in_bytes, LPCSTR in, int out_bytes, LPSTR out) {
    Devices* d = devs();
    if ((dc != kScreenDc && !gwe_owns_dc(dc)) || !d) return SetLastError(ERROR_INVALID_HANDLE), 0;
    // Answered from the table without calling a handler. The code asked about is copied out with
    // memcpy because the byte buffer need not be aligned.
    if (code == QUERYESCSUPPORT) {
        if (in_bytes < int(sizeof(DWORD)) || !in) return 0;
        DWORD asked;
        std::memcpy(&asked, in, sizeof asked);
        return d->escapes.count(int(asked)) ? 1 : 0;
    }
    auto it = d->escapes.find(code);
    if (it == d->escapes.end()) return 0;
    // The handler's arguments do not include the context, so it is noted before the call.
    gwe_note_escape_dc(dc);
    SetLastError(0);
    int r = it->second(code, in_bytes, in, out_bytes, out);
    // A negative result means failure; this supplies an error when the handler set none, which
    // works because the last error was cleared before the call.
    if (r < 0 && GetLastError() == 0) SetLastError(ERROR_INVALID_PARAMETER);
    return r;
}
