#pragma once
// One transaction of a connection, begun when the guard is made and ended
// once, on every path:
//
//   FMTransaction transaction(db);
//   if (!transaction.begun()) return false;
//   if (!write(db)) return false;  // leaving the scope rolls back
//   return transaction.commit();
//
// The transaction is exclusive (FMDatabase::beginTransaction). commit() ends
// it; a commit that fails is rolled back, so that the connection is never
// left inside a transaction that nothing will end. Leaving the scope without
// commit() rolls back. With a null connection or a begin that failed,
// begun() is NO, commit() and rollback() answer NO without a statement, and
// nothing is sent on leaving.
#include "FMDatabase.h"

class FMTransaction {
public:
    explicit FMTransaction(FMDatabase* db) : m_db(db), m_open(db && db->beginTransaction()) {}
    ~FMTransaction() { rollback(); }
    FMTransaction(const FMTransaction&) = delete;
    FMTransaction& operator=(const FMTransaction&) = delete;

    bool begun() const { return m_open; }

    bool commit() {
        if (!m_open) return false;
        m_open = false;
        if (m_db->commit()) return true;
        m_db->rollback();
        return false;
    }
    bool rollback() {
        if (!m_open) return false;
        m_open = false;
        return m_db->rollback();
    }

private:
    FMDatabase* const m_db;
    bool m_open;
};
