#pragma once
// The elements of a service reply: "<P>KEY=VALUE</P>", one after the other.
// An element begins after "<P>" (any case) or at the very start of the reply;
// its key runs to the first "=", its value from there to the next "</P>" (any
// case). A walk goes from element to element, so text inside a value (a name,
// a description, a note that reads "<P>RETURN_X=1" or "RETURN_X=1") is never
// taken for a key: values cannot hold "</P>" (the service breaks it up).
#include <QString>
#include <QStringView>

namespace vlm::reply {

struct Element {
    qsizetype key = 0;     // where the key begins
    qsizetype equals = 0;  // the "=" after the key
    qsizetype end = -1;    // the closing "</P>"; -1 when the reply ends first

    qsizetype keyLength() const { return equals - key; }
    qsizetype valueStart() const { return equals + 1; }
    QStringView keyIn(QStringView text) const { return text.mid(key, keyLength()); }
    // The value; null when the element has no closing tag.
    QString valueIn(QStringView text) const;
};

// Walks the elements of a reply from a position: 0 is the start of the reply
// (which begins an element even without "<P>"); any other position is taken
// to lie between elements (a closing tag's position, say), and the walk
// starts at the next "<P>". Text between elements is skipped.
class ElementWalker {
public:
    explicit ElementWalker(QStringView text, qsizetype from = 0);
    // The next element with a key; false at the end. An element without a
    // closing tag ends the walk after it is returned.
    bool next(Element& element);

private:
    QStringView m_text;
    qsizetype m_pos;
    bool m_atStart;
};

}  // namespace vlm::reply
