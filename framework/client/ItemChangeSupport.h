#pragma once
// What the calls that change server items share (TransferApiUtil+Folder.cpp,
// +FileOp.cpp, +Version.cpp): the values of their pages, the question before
// an item of the application's data folder changes, the debug-log lines of
// an unexpected reply, and the end mark of an operation's progress record.
// Internal to the service client.
#include <QString>

class OperationProgress;
class ServiceReply;

namespace vlm::items {

// A server path as a page value: in the service's form, escaped.
QString pathValue(const QString& path);
// An item name as a page value: in the service's form, escaped.
QString nameValue(const QString& name);
// A free text as a page value: escaped, "" for null.
QString textValue(const QString& text);

// The application's data folder on the server, in "/" form: the text of
// "ApplicationDataPath" (default "\VelmoraData") with "\" turned into "/".
QString applicationDataPath();
// Whether the path lies inside the application's data folder.
bool isInApplicationData(const QString& path);
// Asks the user whether an item of the application's data folder may be
// renamed (or deleted): a yes/no message box through the presenter, from the
// calling thread. True only for yes.
bool confirmApplicationDataChange(bool isDelete);

// Writes the three debug-log lines of a reply the call did not expect:
// "Unexpected error: <what>", the address, and "Unexpected error:" + reply.
void logUnexpected(const QString& what, const ServiceReply& reply);

// Sets the record's totalSize to -1 when it goes out of scope, so that the
// progress poller of an operation ends on every return of its call.
class EndsProgress {
public:
    explicit EndsProgress(OperationProgress* progress) : m_progress(progress) {}
    ~EndsProgress() { now(); }
    // Sets it at once (the operation's request has returned).
    void now();
    EndsProgress(const EndsProgress&) = delete;
    EndsProgress& operator=(const EndsProgress&) = delete;

private:
    OperationProgress* m_progress;
};

}  // namespace vlm::items
