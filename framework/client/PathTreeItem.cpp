#include "PathTreeItem.h"

#include "FileNameOfCharacterMapping.h"
#include "NSString+ServerPath.h"

#include <vector>

PathTreeItem::PathTreeItem(std::shared_ptr<PathInfo> pathInfo) : m_pathInfo(std::move(pathInfo)) {}

PathTreeItem::~PathTreeItem() = default;

bool PathTreeItem::setPathInfo(std::shared_ptr<PathInfo> pathInfo) {
    if (!pathInfo) return false;
    // A child keeps its kind: its parent files it under that kind's key.
    if (m_parentItem && pathInfo->isFolder() != IsFolder()) return false;
    m_pathInfo = std::move(pathInfo);
    if (m_parentItem) m_parentItem->listingOf(IsFolder()).records[m_slot] = m_pathInfo;
    return true;
}

PathTreeItem* PathTreeItem::FindSubItemByName(const QString& name, bool isFolder) const {
    return FindSubItemByKey(name.toLower(), isFolder);
}

PathTreeItem* PathTreeItem::FindSubItemByKey(const QString& key, bool isFolder) const {
    const Children& children = childrenOf(isFolder);
    const auto found = children.find(key);
    return found == children.end() ? nullptr : found->second.get();
}

bool PathTreeItem::AddSubItem(std::unique_ptr<PathTreeItem> item) {
    if (!item) return false;
    QString key = item->GetItemName();
    return AddSubItem(std::move(item), std::move(key));
}

bool PathTreeItem::AddSubItem(std::unique_ptr<PathTreeItem> item, QString key) {
    if (!item) return false;
    item->m_key = key;
    item->m_parentItem = this;
    const bool isFolder = item->IsFolder();
    Listing& listing = listingOf(isFolder);
    Children& children = childrenOf(isFolder);
    const auto found = children.find(key);
    if (found != children.end()) {
        // Takes the replaced child's slot.
        item->m_slot = found->second->m_slot;
        listing.records[item->m_slot] = item->m_pathInfo;
        listing.items[item->m_slot] = item.get();
        found->second = std::move(item);
        return true;
    }
    item->m_slot = listing.items.size();
    listing.records.push_back(item->m_pathInfo);
    listing.items.push_back(item.get());
    children.emplace(std::move(key), std::move(item));
    return true;
}

std::unique_ptr<PathTreeItem> PathTreeItem::RemoveSubItem(PathTreeItem* item) {
    if (!item) return nullptr;
    Children& children = childrenOf(item->IsFolder());
    const auto found = children.find(item->m_key);
    if (found == children.end() || found->second.get() != item) return nullptr;
    std::unique_ptr<PathTreeItem> taken = std::move(found->second);
    children.erase(found);
    Listing& listing = listingOf(taken->IsFolder());
    const size_t slot = taken->m_slot;
    if (slot + 1 != listing.items.size()) {
        listing.records[slot] = std::move(listing.records.back());
        listing.items[slot] = listing.items.back();
        listing.items[slot]->m_slot = slot;
    }
    listing.records.removeLast();
    listing.items.pop_back();
    taken->m_parentItem = nullptr;
    taken->m_slot = 0;
    return taken;
}

void PathTreeItem::UpdateSize(quint64 size, bool isAdd) {
    if (!m_pathInfo) return;
    if (isAdd)
        m_pathInfo->addToTotals(size, 0, 0);
    else
        m_pathInfo->subtractFromTotals(size, 0, 0);
}

void PathTreeItem::UpdateSubFiles(quint64 count, bool isAdd) {
    if (!m_pathInfo) return;
    if (isAdd)
        m_pathInfo->addToTotals(0, count, 0);
    else
        m_pathInfo->subtractFromTotals(0, count, 0);
}

void PathTreeItem::UpdateSubFolders(quint64 count, bool isAdd) {
    if (!m_pathInfo) return;
    if (isAdd)
        m_pathInfo->addToTotals(0, 0, count);
    else
        m_pathInfo->subtractFromTotals(0, 0, count);
}

bool PathTreeItem::IsFolder() const { return m_pathInfo && m_pathInfo->isFolder(); }

QString PathTreeItem::GetItemName() const {
    return m_pathInfo ? svrLastPathComponent(m_pathInfo->path()).toLower() : QString();
}

QString PathTreeItem::GetItemPath() const { return m_pathInfo ? m_pathInfo->path() : QString(); }

quint64 PathTreeItem::GetItemSize() const { return m_pathInfo ? m_pathInfo->iSize() : 0; }

quint64 PathTreeItem::GetSubFilesCount() const { return m_pathInfo ? m_pathInfo->iFiles() : 0; }

quint64 PathTreeItem::GetSubFoldersCount() const { return m_pathInfo ? m_pathInfo->iFolders() : 0; }

bool PathTreeItem::isShareRoot() const { return !m_parentItem && GetItemPath() == vlmShareRootName; }

bool PathTreeItem::RefreshItemInfo() {
    if (!m_pathInfo) return true;
    const bool shareRoot = isShareRoot();
    PathInfo::Totals sum{0, quint64(m_subFiles.size()), quint64(m_subFolders.size())};
    for (const auto& [key, child] : m_subFolders) {
        // A user folder that has not been listed has no children to count
        // from: its listing entry's totals are all there is.
        if (shareRoot && child->IsInit()) child->RefreshItemInfo();
        const PathInfo::Totals t = child->m_pathInfo ? child->m_pathInfo->totals() : PathInfo::Totals{};
        sum.size += t.size;
        sum.files += t.files;
        sum.folders += t.folders;
    }
    for (const auto& [key, child] : m_subFiles) sum.size += child->GetItemSize();
    m_pathInfo->setTotals(sum);
    return true;
}

PathInfoArray PathTreeItem::GetSubFiles(bool isRecursive) const { return ScanSubPaths(ScanFiles, isRecursive); }

PathInfoArray PathTreeItem::GetSubFolders(bool isRecursive) const { return ScanSubPaths(ScanFolders, isRecursive); }

PathInfoArray PathTreeItem::GetSubPaths(bool isRecursive) const { return ScanSubPaths(ScanAll, isRecursive); }

PathInfoArray PathTreeItem::ScanSubPaths(ScanType scanType, bool isRecursive) const {
    const bool files = scanType == ScanFiles || scanType == ScanAll;
    const bool folders = scanType == ScanFolders || scanType == ScanAll;
    const PathInfoArray& fileRecords = m_fileListing.records;
    const PathInfoArray& folderRecords = m_folderListing.records;
    if (!isRecursive) {
        // One kind: the kept list itself, shared with the caller until either
        // side changes it (the one that does then copies it).
        if (!folders || folderRecords.isEmpty()) return files ? fileRecords : PathInfoArray();
        if (!files || fileRecords.isEmpty()) return folderRecords;
        PathInfoArray out;
        out.reserve(fileRecords.size() + folderRecords.size());
        out.append(fileRecords);
        out.append(folderRecords);
        return out;
    }
    PathInfoArray out;
    // Breadth-first: the folders still to scan are the tail of `walk`.
    std::vector<const PathTreeItem*> walk{this};
    for (size_t next = 0; next < walk.size(); ++next) {
        const PathTreeItem& node = *walk[next];
        if (files) out.append(node.m_fileListing.records);
        if (folders) out.append(node.m_folderListing.records);
        walk.insert(walk.end(), node.m_folderListing.items.begin(), node.m_folderListing.items.end());
    }
    return out;
}

QHash<QString, PathTreeItem*> PathTreeItem::GetSubFileItems() const {
    QHash<QString, PathTreeItem*> out;
    for (const auto& [key, child] : m_subFiles) out.insert(key, child.get());
    return out;
}

QHash<QString, PathTreeItem*> PathTreeItem::GetSubFolderItems() const {
    QHash<QString, PathTreeItem*> out;
    for (const auto& [key, child] : m_subFolders) out.insert(key, child.get());
    return out;
}

namespace {

// The path as the service writes it, without the separators at its end.
QString trimmedWritten(const QString& written) {
    QString out = written;
    while (out.endsWith(QLatin1Char('\\'))) out.chop(1);
    return out;
}

}  // namespace

void PathTreeItem::UpdateNewPath(const QString& newPath) {
    // A listed record keeps the path the service wrote for it, and that path
    // follows the rename as a listing would write it: the same folder, the
    // new name in the service's form. (Left as it was, its last name would
    // no longer be the record's: the record would read as named in no form
    // the service takes, and downloads and sync would refuse it.)
    QString written = m_pathInfo ? trimmedWritten(m_pathInfo->mapPath()) : QString();
    if (!written.isEmpty())
        written = written.left(written.lastIndexOf(QLatin1Char('\\')) + 1) +
                  FileNameOfCharacterMapping::shareFileNameMap().mappingSvcName(svrLastPathComponent(newPath));
    updatePaths(newPath, written);
}

void PathTreeItem::updatePaths(const QString& newPath, const QString& newWritten) {
    if (m_pathInfo) {
        m_pathInfo->setPath(newPath);
        m_pathInfo->setName(svrLastPathComponent(newPath));
        if (!newWritten.isEmpty()) m_pathInfo->setMapPath(newWritten);
    }
    // Below a record no listing filled, the service's form of the new path.
    const QString folderWritten = newWritten.isEmpty()
                                      ? FileNameOfCharacterMapping::shareFileNameMap().mappingSvcPath(newPath, false)
                                      : newWritten;
    for (Children* children : {&m_subFiles, &m_subFolders})
        for (auto& [key, child] : *children) {
            // The child's own last component, not its key: the key is
            // lower-cased, the name must keep its case.
            const QString own = child->m_pathInfo ? svrLastPathComponent(child->m_pathInfo->path()) : key;
            // Its own last name as the service wrote it, below its folder's
            // new one: a name refused before stays refused.
            const QString childWritten = child->m_pathInfo ? trimmedWritten(child->m_pathInfo->mapPath()) : QString();
            child->updatePaths(stringByAppendingSvrPathComponent(newPath, own),
                               childWritten.isEmpty()
                                   ? QString()
                                   : folderWritten + QLatin1Char('\\') +
                                         childWritten.mid(childWritten.lastIndexOf(QLatin1Char('\\')) + 1));
        }
}

bool PathTreeItem::EmptyItem() {
    m_fileListing.clear();
    m_folderListing.clear();
    m_subFiles.clear();
    m_subFolders.clear();
    return true;
}
