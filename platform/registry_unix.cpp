// Linux registry: HKEY_LOCAL_MACHINE is a hive file in the text form of a
// registry export. Its permissions are the access rights: a file that cannot be
// read holds no key; writing needs the file and its folder writable, since every
// change replaces the file atomically.
//
// The file is often an export of a 64-bit Windows, where a 32-bit program's keys
// under SOFTWARE live in SOFTWARE\Wow6432Node. Reading therefore falls back to
// that twin when the key itself is missing; writing always goes to the key
// itself, the file being ours.

#include "platform/registry.h"

#include "buildsettings.h"
#include "common/zentorerror.h"
#include "platform/hivefile.h"

#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Change {
    bool createKey = false; // else: set a string value
    QStringList key;
    QString keyText; // the key as the caller gave it
    QString name;
    QString value;
};

const QString Software = QStringLiteral("SOFTWARE");
const QString Wow64Node = QStringLiteral("Wow6432Node");

// SOFTWARE\X\... -> SOFTWARE\Wow6432Node\X\...; nothing for other keys.
std::optional<QStringList> wow64Twin(const QStringList &key)
{
    if (key.size() < 2 || key.at(0).compare(Software, Qt::CaseInsensitive) != 0
        || key.at(1).compare(Wow64Node, Qt::CaseInsensitive) == 0)
        return std::nullopt;
    QStringList twin = key;
    twin.insert(1, Wow64Node);
    return twin;
}

bool apply(HiveFile &hive, const Change &c)
{
    return c.createKey ? hive.createKey(c.key) : hive.setString(c.key, c.name, c.value);
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

enum class FileState { Read, Missing, Unusable };

// A profile is a few hundred bytes; a file far beyond that is no profile, and
// reading it would hold the start for seconds.
constexpr qint64 MaxHiveFileBytes = 16 * 1024 * 1024;

void reportOversized(const QString &path)
{
    // Once per file and run: the file is read at every registry access.
    static QStringList reported;
    if (reported.contains(path))
        return;
    reported.append(path);
    // A line on standard error.
    qWarning("%s is larger than %lld bytes; it is not read as a registry file", native(path).constData(),
             static_cast<long long>(MaxHiveFileBytes));
}

// Reads the whole file; Missing only when nothing is there (a dangling link is
// Unusable), Unusable when it cannot be read, is not a regular file or is
// larger than MaxHiveFileBytes.
FileState readFile(const QString &path, QByteArray *bytes, struct stat *st = nullptr)
{
    Fd fd(::open(native(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) {
        struct stat lst;
        if (errno == ENOENT && ::lstat(native(path).constData(), &lst) != 0)
            return FileState::Missing;
        return FileState::Unusable;
    }
    struct stat s;
    if (::fstat(fd.get(), &s) != 0 || !S_ISREG(s.st_mode))
        return FileState::Unusable;
    if (s.st_size > MaxHiveFileBytes) {
        reportOversized(path);
        return FileState::Unusable;
    }
    if (st)
        *st = s;
    bytes->clear();
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return FileState::Unusable;
        }
        if (n == 0)
            break;
        if (bytes->size() + n > MaxHiveFileBytes) {
            bytes->clear();
            reportOversized(path);
            return FileState::Unusable;
        }
        bytes->append(buf, n);
    }
    return FileState::Read;
}

bool mayAccess(const QString &path, int mode)
{
    return ::faccessat(AT_FDCWD, native(path).constData(), mode, AT_EACCESS) == 0;
}

bool isDirectory(const QString &path)
{
    struct stat st;
    return ::stat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file that a change replaces: the target of a link, made absolute.
QString targetOf(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

// Whether this process may change the hive: an existing file must be a readable
// and writable regular file in a writable folder; a missing one needs its
// nearest existing folder writable (the folders below it are created).
bool mayWrite(const QString &path)
{
    const QString target = targetOf(path);
    struct stat st;
    if (::stat(native(target).constData(), &st) == 0) {
        return S_ISREG(st.st_mode) && mayAccess(target, R_OK | W_OK)
               && mayAccess(QFileInfo(target).absolutePath(), W_OK | X_OK);
    }
    if (errno != ENOENT || ::lstat(native(path).constData(), &st) == 0)
        return false; // a dangling link, or a folder on the way that is no folder
    QString dir = QFileInfo(target).absolutePath();
    while (::stat(native(dir).constData(), &st) != 0) {
        if (errno != ENOENT)
            return false;
        const QString up = QFileInfo(dir).absolutePath();
        if (up == dir)
            return false;
        dir = up;
    }
    return S_ISDIR(st.st_mode) && mayAccess(dir, W_OK | X_OK);
}

bool makeFolders(const QString &dir)
{
    if (isDirectory(dir))
        return true;
    const QString up = QFileInfo(dir).absolutePath();
    if (up == dir || !makeFolders(up))
        return false;
    if (::mkdir(native(dir).constData(), 0755) != 0 && errno != EEXIST)
        return false;
    // Readable by every local user whatever the umask, as the hive itself.
    ::chmod(native(dir).constData(), 0755);
    return isDirectory(dir);
}

// The temporary file a save of `fileName` writes before renaming it: "." +
// fileName + "." + the six characters mkostemp() puts in place of XXXXXX.
bool isTemporaryOf(const char *entry, const QByteArray &fileName)
{
    const size_t length = std::strlen(entry);
    if (length != size_t(fileName.size()) + 8 || entry[0] != '.'
        || std::strncmp(entry + 1, fileName.constData(), size_t(fileName.size())) != 0
        || entry[fileName.size() + 1] != '.')
        return false;
    for (const char *p = entry + fileName.size() + 2; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

// Removes the temporary files of a save that was killed (or lost power) between
// creating its temporary file and renaming it. Writers create them only while
// holding the folder's lock, so the caller, holding it, finds only stale ones.
// Each holds a copy of the profile, and nothing else would ever remove them.
void removeStaleTemporaries(int dirFd, const QByteArray &fileName)
{
    const int fd = ::dup(dirFd);
    if (fd < 0)
        return;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    std::vector<QByteArray> stale;
    while (const dirent *entry = ::readdir(dir)) {
        struct stat st;
        if (isTemporaryOf(entry->d_name, fileName) && ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(st.st_mode))
            stale.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    for (const QByteArray &name : stale)
        ::unlinkat(dirFd, name.constData(), 0);
}

// Applies the changes to the file as it is now and replaces it atomically:
// a temporary file in the same folder, written, flushed, renamed over the old
// one, and the folder flushed. On failure the old file stays as it was.
bool commit(const QString &path, const std::vector<Change> &changes)
{
    if (!mayWrite(path))
        return false;
    const QString target = targetOf(path);
    const QFileInfo info(target);
    const QString dir = info.absolutePath();
    if (!makeFolders(dir))
        return false;

    Fd dirFd(::open(native(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.valid())
        return false;
    // Writers of the same hive take turns; readers never wait, they see the old
    // file or the new one.
    while (::flock(dirFd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    removeStaleTemporaries(dirFd.get(), native(info.fileName()));

    QByteArray old;
    struct stat st;
    if (::stat(native(target).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > MaxHiveFileBytes)
        throw ZentorError(QStringLiteral("%1 is %2 bytes, larger than the %3 bytes a registry file is read up to; "
                                         "nothing in it is read, and it is not changed (remove or shorten it)")
                              .arg(target)
                              .arg(qint64(st.st_size))
                              .arg(MaxHiveFileBytes),
                          ZentorError::Kind::Registry);
    const FileState state = readFile(target, &old, &st);
    if (state == FileState::Unusable)
        return false;
    HiveFile hive(state == FileState::Read ? old : QByteArray());
    if (!hive.isValid())
        return false; // not a hive: never overwritten
    for (const Change &c : changes)
        if (!apply(hive, c))
            return false;
    if (state == FileState::Read && hive.text() == old)
        return true;
    // What the readers could not read is never written.
    if (hive.text().size() > MaxHiveFileBytes)
        throw ZentorError(QStringLiteral("%1 would be %2 bytes, larger than the %3 bytes a registry file is read up "
                                         "to; it was not changed")
                              .arg(target)
                              .arg(hive.text().size())
                              .arg(MaxHiveFileBytes),
                          ZentorError::Kind::Registry);

    QByteArray tmpl = native(dir + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (!fd.valid())
        return false;
    bool ok = true;
    if (state == FileState::Read) {
        // Best effort: only the owner's own group or root can hand it over.
        // Failing that as well, the file stays this process's.
        if (::fchown(fd.get(), st.st_uid, st.st_gid) != 0 && ::fchown(fd.get(), uid_t(-1), st.st_gid) != 0) {
        }
        ok = ::fchmod(fd.get(), st.st_mode & 07777) == 0;
    } else {
        ok = ::fchmod(fd.get(), 0644) == 0;
    }
    ok = ok && writeAll(fd.get(), hive.text()) && ::fsync(fd.get()) == 0;
    ok = ::close(fd.release()) == 0 && ok;
    ok = ok && ::rename(tmpl.constData(), native(target).constData()) == 0;
    if (!ok) {
        ::unlink(tmpl.constData());
        return false;
    }
    ::fsync(dirFd.get());
    return true;
}

} // namespace

qint64 Registry::maxFileBytes()
{
    return MaxHiveFileBytes;
}

struct Registry::Private {
    Access access = Access::Read;
    QString path;
    bool open = false;
    bool writable = false;
    QStringList key;
    std::vector<Change> staged;

    // The hive as this accessor sees it: the file now, with the changes staged
    // but not yet committed. None when the file can't be read or isn't a hive.
    std::optional<HiveFile> view() const
    {
        QByteArray bytes;
        const FileState state = readFile(path, &bytes);
        if (state == FileState::Unusable || (state == FileState::Missing && staged.empty()))
            return std::nullopt;
        HiveFile hive(state == FileState::Read ? bytes : QByteArray());
        if (!hive.isValid())
            return std::nullopt;
        for (const Change &c : staged)
            apply(hive, c);
        return hive;
    }

    // The key a read of `key` finds: the key itself, else its Wow6432Node twin.
    std::optional<QStringList> keyToRead(const QString &key) const
    {
        QStringList names;
        if (!HiveFile::splitKeyPath(key, &names))
            return std::nullopt;
        const auto hive = view();
        if (!hive)
            return std::nullopt;
        if (hive->keyExists(names))
            return names;
        const auto twin = wow64Twin(names);
        if (twin && hive->keyExists(*twin))
            return twin;
        return std::nullopt;
    }

    // Whether the key itself (never its twin) exists: what writing goes by.
    bool keyItselfExists(const QStringList &names) const
    {
        const auto hive = view();
        return hive && hive->keyExists(names);
    }

    bool fileIsUsable() const
    {
        QByteArray bytes;
        const FileState state = readFile(path, &bytes);
        return state == FileState::Missing || (state == FileState::Read && HiveFile(bytes).isValid());
    }
};

Registry::Registry(Access access) : d(std::make_unique<Private>())
{
    d->access = access;
    d->path = hivePath();
}

Registry::~Registry()
{
    try {
        closeKey();
    } catch (...) {
        // Best effort: the file stays as it was.
    }
}

Registry::Access Registry::access() const
{
    return d->access;
}

QString Registry::hivePath()
{
    const QString env = qEnvironmentVariable("ZENTOR_REGISTRY_FILE");
    return env.isEmpty() ? QString::fromUtf8(BuildSettings::DefaultRegistryFile) : env;
}

bool Registry::hasCurrentKey() const
{
    return d->open;
}

bool Registry::keyExists(const QString &key)
{
    return d->keyToRead(key).has_value();
}

bool Registry::openKeyReadOnly(const QString &key)
{
    const auto found = d->keyToRead(key);
    if (!found)
        return false;
    closeKey();
    d->key = *found;
    d->open = true;
    d->writable = false;
    return true;
}

bool Registry::openKey(const QString &key, bool canCreate)
{
    QStringList names;
    if (!HiveFile::splitKeyPath(key, &names))
        return false;
    const bool exists = d->keyItselfExists(names);
    const bool writing = d->access == Access::AllAccess;
    if (!exists) {
        if (!canCreate || !d->fileIsUsable() || !mayWrite(d->path))
            return false;
    } else if (writing && !mayWrite(d->path)) {
        return false;
    }
    closeKey();
    if (!exists)
        d->staged.push_back(Change{true, names, key, {}, {}});
    d->key = names;
    d->open = true;
    d->writable = writing;
    return true;
}

void Registry::createKey(const QString &key)
{
    QStringList names;
    if (!HiveFile::splitKeyPath(key, &names) || !commit(d->path, {Change{true, names, key, {}, {}}}))
        throw ZentorError(QStringLiteral("Failed to create key ") + key, ZentorError::Kind::Registry);
}

QString Registry::readString(const QString &name)
{
    if (!d->open)
        return {};
    const auto hive = d->view();
    if (!hive)
        return {};
    const HiveFile::StringRead r = hive->readString(d->key, name);
    if (r.status == HiveFile::StringRead::WrongType)
        throw ZentorError(QStringLiteral("Invalid data type for '") + name + QLatin1Char('\''),
                          ZentorError::Kind::Registry);
    return r.text;
}

void Registry::writeString(const QString &name, const QString &value)
{
    if (!d->open || !d->writable || !HiveFile::isStorableName(name) || !mayWrite(d->path))
        throw ZentorError(QStringLiteral("Failed to set data for '") + name + QLatin1Char('\''),
                          ZentorError::Kind::Registry);
    d->staged.push_back(Change{false, d->key, {}, name, value});
}

void Registry::closeKey()
{
    if (!d->open)
        return;
    const std::vector<Change> changes = std::move(d->staged);
    d->staged.clear();
    d->open = false;
    d->writable = false;
    d->key.clear();
    if (changes.empty() || commit(d->path, changes))
        return;
    for (const Change &c : changes)
        if (!c.createKey)
            throw ZentorError(QStringLiteral("Failed to set data for '") + c.name + QLatin1Char('\''),
                              ZentorError::Kind::Registry);
    throw ZentorError(QStringLiteral("Failed to create key ") + changes.front().keyText, ZentorError::Kind::Registry);
}
