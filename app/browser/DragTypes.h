#pragma once
// The MIME names of the panes' drags and of the file clipboard, in one place.
namespace browser {

// A drag that the local pane started (its rows as file URLs as well).
inline constexpr char kLocOutlineDragType[] = "application/x-vlm-fmlocoutlinedragboard";
// A drag that the server pane started.
inline constexpr char kSvrOutlineDragType[] = "application/x-vlm-fmsvroutlinedragboard";
// Server paths, UTF-8, one a line.
inline constexpr char kServerPathsType[] = "application/x-vlm-server-paths";
// Clipboard markers: which pane wrote the paths (no data of their own).
inline constexpr char kLocPasteboardType[] = "application/x-vlm-locpasteboard";
inline constexpr char kSvrPasteboardType[] = "application/x-vlm-svrpasteboard";
// Local paths as file URLs.
inline constexpr char kUriListType[] = "text/uri-list";

}  // namespace browser
