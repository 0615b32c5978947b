// Windows registry: the program's Registry over the Win32 core in
// winregistry_win.cpp, which holds every call, right and fallback. This file
// only converts texts and turns the core's failures into ZentorError.

#include "platform/registry.h"

#include "common/zentorerror.h"
#include "platform/winregistry_win.h"

#include <limits>

namespace {

std::wstring wide(const QString &text)
{
    return text.toStdWString();
}

// A failed Outcome surfaces here as a ZentorError that carries the core's text unchanged; success
// passes silently. The calls that return an Outcome go through it: createKey(), readString() and
// writeString().
void raiseOnFailure(const winreg::Outcome &outcome)
{
    if (!outcome)
        throw ZentorError(QString::fromStdWString(outcome.message), ZentorError::Kind::Registry);
}

} // namespace

// Owns the core, whose destructor closes the current key, so destroying the Registry releases the
// handle.
struct Registry::Private {
    explicit Private(Access access)
        : core(access == Access::AllAccess ? winreg::Registry::Access::AllAccess : winreg::Registry::Access::Read)
    {}
    winreg::Registry core;
};

Registry::Registry(Access access) : d(std::make_unique<Private>(access))
{}

// Defined where Private is complete, because unique_ptr must be able to delete it.
Registry::~Registry() = default;

Registry::Access Registry::access() const
{
    return d->core.access() == winreg::Registry::Access::AllAccess ? Access::AllAccess : Access::Read;
}

qint64 Registry::maxFileBytes()
{
    return std::numeric_limits<qint64>::max();
}

QString Registry::hivePath()
{
    return {};
}

bool Registry::hasCurrentKey() const
{
    return d->core.hasCurrentKey();
}

bool Registry::keyExists(const QString &key)
{
    return d->core.keyExists(wide(key));
}

// A refusal comes back as false, not as an exception, and the same holds for openKey().
bool Registry::openKeyReadOnly(const QString &key)
{
    return d->core.openKeyReadOnly(wide(key));
}

bool Registry::openKey(const QString &key, bool canCreate)
{
    return d->core.openKey(wide(key), canCreate);
}

void Registry::createKey(const QString &key)
{
    raiseOnFailure(d->core.createKey(wide(key)));
}

QString Registry::readString(const QString &name)
{
    std::wstring text;
    // Throws only for a value of a non-string type. A missing value or no current key gives an
    // empty string, which callers can't tell from a stored empty text.
    raiseOnFailure(d->core.readString(wide(name), text));
    return QString::fromStdWString(text);
}

void Registry::writeString(const QString &name, const QString &value)
{
    raiseOnFailure(d->core.writeString(wide(name), wide(value)));
}

void Registry::closeKey()
{
    d->core.closeKey();
}
