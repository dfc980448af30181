#pragma once
// Fuzz helper: the settings readers take a file path, so each input is written to a
// fresh file in a private temporary folder (a new name each time, so that no cached
// copy of an earlier input is read) and removed afterwards.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

class FuzzSettingsFile {
public:
    FuzzSettingsFile(const uint8_t *data, size_t size)
    {
        static QTemporaryDir dir;
        static quint64 counter = 0;
        if (!dir.isValid())
            std::abort();
        m_path = dir.filePath(QStringLiteral("input-%1.ini").arg(++counter));
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            std::abort();
    }
    ~FuzzSettingsFile() { QFile::remove(m_path); }
    FuzzSettingsFile(const FuzzSettingsFile &) = delete;
    FuzzSettingsFile &operator=(const FuzzSettingsFile &) = delete;

    QString Path() const { return m_path; }

private:
    QString m_path;
};
