#pragma once
// Typed reads of the settings the operations take at each call ([gateway], [smtp]).
// A value that does not read as its type is refused with a Portuguese message
// naming the key, rather than silently becoming 0 or true; an absent or empty
// value gives the fallback. The error is an ERemoteError, so a call reports it as
// it stands and the server's start (which reads the same keys) stops with it.
#include "platform/appserver/CallContext.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

// Reads a setting "group/key", giving `fallback` when it is absent.
using SettingValue = std::function<QVariant(const QString &key, const QVariant &fallback)>;

// An integer, clamped to [minimum, maximum].
int SettingInt(const SettingValue &value, const QString &key, int fallback, int minimum, int maximum);
// One of `choices` (compared ignoring case; the choice's own spelling is returned).
QString SettingChoice(const SettingValue &value, const QString &key, const QString &fallback,
                      const QStringList &choices);
// An http(s) URL with a host.
QString SettingUrl(const SettingValue &value, const QString &key, const QString &fallback);
// A file path, a relative one taken from `baseDir`; empty when absent. `mustRead`: the
// file must exist and be readable.
QString SettingPath(const SettingValue &value, const QString &key, const QString &baseDir, bool mustRead);
// A flag: sim/não, s/n, true/false, yes/no, on/off, 1/0 (any case).
bool SettingBool(const SettingValue &value, const QString &key, bool fallback);
