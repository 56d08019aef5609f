#pragma once
// Whose a transfer's partial file is: the answer of the part ledger
// (PartLedger.h) about a ".part" here or on the server.
//
// Own      the ledger holds a record of this very file: a transfer of this
//          program made it (in this run, an earlier one, or one that was
//          killed), and may go on from it, start it again or remove it.
// User     no record claims the file at that name (none was made, the
//          record's file is gone and another is there, or a record was
//          damaged and set aside): the file is the user's, and no transfer
//          writes into it, replaces it or removes it.
// Unknown  the records could not be read now (the user is told once): as for
//          User nothing touches the file, but the transfer ends with
//          KespPartRecordNotStored rather than blaming the file.
enum class PartOwner { Own, User, Unknown };
