#pragma once
// Where a server file opened for editing lives on the local disk, and back.
//
// The customer's cache folder (FMGlobalFunction::getCacheFolder, per
// customer: it holds edits not yet uploaded) holds two trees, one per kind of
// server path, so that an own path and a share path with the same text never
// meet in one cache file or one cache row:
//
//   /Docs/a.doc    <cache>/storage/Docs/a.doc
//   //bob/a.doc    <cache>/shared/bob/a.doc
//
// Server names become local path components unchanged; a component that is
// empty, "." or "..", or holds NUL, is refused, and the result must stay
// below the cache folder.
#include <QString>

namespace server {

// The cache path of a server file below the cache folder; null when the path
// is refused (no file below a root, a refused component) or nobody is logged
// on.
QString cachePathOfServerPath(const QString& serverPath);
// The same below the given cache folder.
QString cachePathOfServerPath(const QString& serverPath, const QString& cacheFolder);

// The server path of a file in the cache; null for a path outside the two
// trees (or the folders themselves).
QString serverPathOfCachePath(const QString& localPath);
QString serverPathOfCachePath(const QString& localPath, const QString& cacheFolder);

}  // namespace server
