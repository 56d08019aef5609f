#pragma once
// The file operations of the local pane: copy, move, rename, duplicate,
// compress, decompress and trash. Every one answers true or false and never
// leaves half an item behind: a copy is built under a hidden temporary name
// in the destination folder and renamed into place; nothing replaces an item
// by accident (renames refuse a taken name).
//
// Names stay as they are: a name with quotes, "%", a leading "-" or a line
// break is handed to the kernel, or to zip and unzip as an argument of its
// own ("./<name>"), never through a shell.
//
// Long operations ask a cancel test before each file; a cancelled operation
// answers false and removes what it built.
#include <QString>

#include <functional>

namespace vlm {

class FileOps {
public:
    // Asked before each file; true stops the operation.
    using Cancelled = std::function<bool()>;

    FileOps() = delete;

    // Renames without replacing anything (renameat2 with RENAME_NOREPLACE).
    // Where the file system cannot refuse by itself, the rename is refused
    // when an item is at the target, unless it is the source itself (a
    // case-only rename on a file system that ignores case).
    static bool renameNoReplace(const QString& from, const QString& to);

    // A free path in the folder: "<base><.ext>", then "<base> 2<.ext>",
    // "<base> 3<.ext>"...; nothing is made.
    static QString freePath(const QString& folder, const QString& base, const QString& ext);
    // "<name>" split into base and extension ("a.tar.gz": "a.tar", ".gz");
    // folders, dot names and names without a dot have none.
    static void splitName(const QString& name, bool isFolder, QString* base, QString* ext);

    // Copies the item into the folder under its own name: folders with their
    // content, links as links, modes and modification times kept. A taken
    // name fails, unless replace is set: then the old item goes to the trash
    // once the copy is whole, and any failure (the trash's too) drops the
    // copy and keeps the old item. A folder into itself or below is refused.
    // copiedPath receives the new item's path.
    static bool copyItem(const QString& source, const QString& destinationFolder, bool replace,
                         const Cancelled& cancelled = {}, QString* copiedPath = nullptr);
    // Copies the item to exactly the target path (not taken); same rules.
    static bool copyTo(const QString& source, const QString& target, const Cancelled& cancelled = {});

    // Moves the item into the folder under its own name, never onto a taken
    // name; across file systems a copy, the source removed once it is whole.
    static bool moveItem(const QString& source, const QString& destinationFolder, const Cancelled& cancelled = {},
                         QString* movedPath = nullptr);

    // A copy beside the item: "<base> copy<.ext>", "<base> copy 2<.ext>"...
    static bool duplicate(const QString& path, const Cancelled& cancelled = {}, QString* copyPath = nullptr);

    // "<name>.zip" (else "<name> 2.zip"...) beside the item, by zip; links
    // stored as links.
    static bool compress(const QString& path, QString* zipPath = nullptr);
    // Unpacks a zip archive beside it: refused when an entry is absolute or
    // climbs with ".."; a single top item moves into place under a free name,
    // several stay in a new folder named after the archive. outPath receives
    // the new item's path.
    static bool decompress(const QString& path, QString* outPath = nullptr);

    // Removes the item and, for a folder, its content; links are not followed.
    static bool removeItem(const QString& path);

    // Whether the path is the folder or lies below it (exact comparison of
    // canonical paths).
    static bool isInside(const QString& path, const QString& folder);
};

}  // namespace vlm
