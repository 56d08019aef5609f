#pragma once
// Operations on server paths. A server path uses "/" as its separator; "/" is
// the root of the user's own storage and "//" the root of the folders other
// users share with the user ("//user/share/...").
#include <QString>
#include <QStringList>

extern const QString vlmRootName;       // "/"
extern const QString vlmShareRootName;  // "//"

// Components; the first is "/" or "//" for an absolute path.
QStringList svrPathComponents(const QString& path);
// The last component; a trailing "/" is ignored; "/" gives "/".
QString svrLastPathComponent(const QString& path);
// The parent path; a share path keeps its "//" root.
QString stringByDeletingSvrLastPathComponent(const QString& path);
// Null for a null component; one "/" between, none added after a trailing "/".
QString stringByAppendingSvrPathComponent(const QString& path, const QString& component);
// Without one trailing "/"; "/" and "//" unchanged.
QString svrRemoveBackslash(const QString& path);
// With a trailing "/" ensured; the empty text gives " " (read as an empty parent).
QString stringByAppendingPathSeparator(const QString& path, bool flag = true);
// Whether the path lies below the parent (without regard to case); an empty
// parent contains every path. The flag has no effect.
bool IsSubPathforPath(const QString& path, const QString& parentPath, bool isServerPath = true);
QString GetShareUserPath(const QString& path);
QString GetShareRootFolderPath(const QString& path);
bool IsShareRootFolder(const QString& path);
bool IsShareUserNamePath(const QString& path);
bool IsShareNamePath(const QString& path);
bool IsVirtualFolder(const QString& path);
