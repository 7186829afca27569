// audit_verify — checks the trail against the chain: every row equals the text sealed under its
// record id, every sealed record before the newest one with a row has its row, every policy row holds
// what the newest record of its action seals, and the schema is the library's own. Reads in one
// snapshot and writes nothing, to trail or chain. Prints nothing; every failure is a result code.
#include "audit_verify.h"

#include "audit_db.h"
#include "audit_json.h"
#include "orvik_audit_internal.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// Rows read back for verification: the stored columns of the canonical texts.
constexpr const char *kVerifyEvents =
    "SELECT id, record_id, timestamp, username, user_id, event_type, action, target, old_value, new_value, "
    "reason, details, machine, ip_address, session_id, outcome FROM audit_events ORDER BY id;";
constexpr const char *kVerifySignatures =
    "SELECT s.id, s.record_id, s.signed_at, s.username, s.user_id, s.meaning, s.reason, s.attested_method, "
    "e.record_id FROM electronic_signatures s LEFT JOIN audit_events e ON e.id = s.event_id ORDER BY s.id;";
constexpr const char *kChainRecord = "SELECT sequence, payload FROM integrity_records WHERE record_id = ?;";
constexpr const char *kChainSequences = "SELECT sequence FROM integrity_records WHERE sequence > 1 ORDER BY sequence;";
// The policy records of the chain ("POL-" record ids), oldest first.
constexpr const char *kChainPoliciesOldestFirst =
    "SELECT sequence, record_id, payload FROM integrity_records WHERE record_id >= 'POL-' AND record_id < 'POL.' "
    "ORDER BY sequence ASC;";
constexpr const char *kPolicyRows =
    "SELECT action, require_signature, require_reason, reauth_required FROM signature_policies ORDER BY action;";

// Looks up each row's chain record on the library's read-only connection to the chain database.
class ChainLookup {
public:
    ~ChainLookup() { sqlite3_finalize(stmt_); }
    bool open(sqlite3 *db) { return sqlite3_prepare_v2(db, kChainRecord, -1, &stmt_, nullptr) == SQLITE_OK; }
    // 0 and *sequence (0 when the record is missing) and whether its payload equals text; -13 when
    // the chain cannot be read.
    int check(const char *rid, const char *text, int64_t *sequence, bool *equal) {
        sqlite3_reset(stmt_);
        sqlite3_bind_text(stmt_, 1, rid, -1, SQLITE_TRANSIENT);
        *sequence = 0;
        *equal = false;
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_DONE) return ORVIK_AUDIT_OK;
        if (rc != SQLITE_ROW) return ORVIK_AUDIT_ERR_INTEGRITY;
        *sequence = sqlite3_column_int64(stmt_, 0);
        const void *payload = sqlite3_column_blob(stmt_, 1);
        size_t len = static_cast<size_t>(sqlite3_column_bytes(stmt_, 1));
        *equal =
            text != nullptr && payload != nullptr && len == std::strlen(text) && std::memcmp(payload, text, len) == 0;
        return ORVIK_AUDIT_OK;
    }

private:
    sqlite3_stmt *stmt_ = nullptr;
};

// A stored text column as the canonical text reads it: NULL stays NULL. Any other storage class
// than text, or a text with a NUL byte inside (the rebuilt text would end at it and hide the
// rest), cannot have been written by this library.
bool text_column(sqlite3_stmt *st, int col, const char **out) {
    int type = sqlite3_column_type(st, col);
    *out = type == SQLITE_NULL ? nullptr : column_text(st, col);
    if (type == SQLITE_NULL) return true;
    return type == SQLITE_TEXT && *out != nullptr &&
           std::strlen(*out) == static_cast<size_t>(sqlite3_column_bytes(st, col));
}

bool integer_columns(sqlite3_stmt *st, std::initializer_list<int> cols) {
    for (int c : cols)
        if (sqlite3_column_type(st, c) != SQLITE_INTEGER) return false;
    return true;
}

// Integer columns of 32-bit fields: a wider value would be read back cut to the one sealed.
bool int32_columns(sqlite3_stmt *st, std::initializer_list<int> cols) {
    for (int c : cols) {
        int64_t v = sqlite3_column_int64(st, c);
        if (sqlite3_column_type(st, c) != SQLITE_INTEGER || v < INT32_MIN || v > INT32_MAX) return false;
    }
    return true;
}

// Checks one row: its record id is prefix + id and its canonical text equals the sealed payload.
// Answers 0 with the record's sequence added to *sealed, -14 with *first_bad, or an error code.
int check_row(ChainLookup &chain, const char *prefix, int64_t id, const char *rid, bool columns_ok, char *text,
              std::vector<int64_t> *sealed, int64_t *first_bad) {
    if (columns_ok && text == nullptr) return ORVIK_AUDIT_ERR_NO_MEMORY;
    int64_t sequence = 0;
    bool equal = false;
    int rc = chain.check(rid != nullptr ? rid : "", text, &sequence, &equal);
    std::free(text);
    if (rc != ORVIK_AUDIT_OK) return rc;
    bool rid_ok = rid != nullptr && record_id(prefix, id) == rid;
    if (columns_ok && rid_ok && equal) {
        sealed->push_back(sequence);
        return ORVIK_AUDIT_OK;
    }
    *first_bad = sequence;
    return ORVIK_AUDIT_ERR_TAMPERED;
}

// The canonical text of the event row under st; *ok is false when a column holds what this
// library never writes. The record id is read first, so that a bad row still names its record.
char *rebuild_event(sqlite3_stmt *s, const char **rid, bool *ok) {
    orvik_audit_event_input in{};
    *ok = text_column(s, 1, rid) && *rid != nullptr && integer_columns(s, {0, 2}) && int32_columns(s, {5, 15}) &&
          text_column(s, 3, &in.username) && text_column(s, 4, &in.user_id) && text_column(s, 6, &in.action) &&
          text_column(s, 7, &in.target) && text_column(s, 8, &in.old_value) && text_column(s, 9, &in.new_value) &&
          text_column(s, 10, &in.reason) && text_column(s, 11, &in.details) && text_column(s, 12, &in.machine) &&
          text_column(s, 13, &in.ip_address) && text_column(s, 14, &in.session_id);
    in.event_type = sqlite3_column_int(s, 5);
    in.outcome = sqlite3_column_int(s, 15);
    return *ok ? audit_build_event_payload(*rid, sqlite3_column_int64(s, 2), &in) : nullptr;
}

// The canonical text of the signature row under st, with its event's record id; as above.
char *rebuild_signature(sqlite3_stmt *s, const char **rid, bool *ok) {
    orvik_audit_signature_input in{};
    const char *event_rid = nullptr;
    *ok = text_column(s, 1, rid) && *rid != nullptr && integer_columns(s, {0, 2}) && text_column(s, 3, &in.username) &&
          text_column(s, 4, &in.user_id) && text_column(s, 5, &in.meaning) && text_column(s, 6, &in.reason) &&
          text_column(s, 7, &in.attested_method) && text_column(s, 8, &event_rid) && event_rid != nullptr;
    return *ok ? audit_build_sig_payload(*rid, event_rid, sqlite3_column_int64(s, 2), &in) : nullptr;
}

// Checks every row that sql yields (its id first) against the chain.
int verify_table(ChainLookup &chain, const char *sql, const char *prefix,
                 char *(*rebuild)(sqlite3_stmt *, const char **, bool *), std::vector<int64_t> *sealed,
                 int64_t *first_bad) {
    AuditStmt st(g_audit.db, sql);
    if (!st) return ORVIK_AUDIT_ERR_DATABASE;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        const char *rid = nullptr;
        bool ok = false;
        char *text = rebuild(st.get(), &rid, &ok);
        int crc = check_row(chain, prefix, sqlite3_column_int64(st.get(), 0), rid, ok, text, sealed, first_bad);
        if (crc != ORVIK_AUDIT_OK) return crc;
    }
    return rc == SQLITE_DONE ? ORVIK_AUDIT_OK : ORVIK_AUDIT_ERR_DATABASE;
}

// Every chain record before the newest one that has its row must have a row too: one without is a
// deleted event or signature. Those after it are the writes that the next init or write restores
// (or one still committing its row), and are not counted. sealed holds the sequences of the rows.
int find_missing_rows(std::vector<int64_t> &sealed, int64_t *first_bad) {
    if (sealed.empty()) return ORVIK_AUDIT_OK;
    std::sort(sealed.begin(), sealed.end());
    AuditStmt st(g_audit.chain_db, kChainSequences);
    if (!st) return ORVIK_AUDIT_ERR_INTEGRITY;
    size_t next = 0;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        int64_t sequence = sqlite3_column_int64(st.get(), 0);
        if (sequence >= sealed.back()) return ORVIK_AUDIT_OK;
        while (next < sealed.size() && sealed[next] < sequence) ++next;
        if (sealed[next] != sequence) {
            *first_bad = sequence;
            return ORVIK_AUDIT_ERR_TAMPERED;
        }
    }
    return rc == SQLITE_DONE ? ORVIK_AUDIT_OK : ORVIK_AUDIT_ERR_INTEGRITY;
}

// Every policy row must hold what the newest policy record of its action seals, and every sealed
// action must have its row; the sequences of all policy records go to sealed.
int verify_policies(std::vector<int64_t> *sealed, int64_t *first_bad) try {
    struct Newest {
        int64_t sequence;
        int32_t flags[3];
        bool seen;
    };
    std::vector<std::pair<std::string, Newest>> newest;  // by action, in the order first sealed
    auto find = [&newest](const std::string &action) {
        return std::find_if(newest.begin(), newest.end(), [&](const auto &e) { return e.first == action; });
    };
    {
        AuditStmt st(g_audit.chain_db, kChainPoliciesOldestFirst);
        if (!st) return ORVIK_AUDIT_ERR_INTEGRITY;
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) {
            int64_t sequence = sqlite3_column_int64(st.get(), 0);
            audit_sealed_policy p;
            int read = read_policy_text(st.get(), 2, &p);
            const char *rid = column_text(st.get(), 1);
            if (read == ORVIK_AUDIT_OK && (rid == nullptr || p.record_id != rid)) read = ORVIK_AUDIT_ERR_TAMPERED;
            if (read != ORVIK_AUDIT_OK) {
                *first_bad = sequence;
                return read;
            }
            sealed->push_back(sequence);
            Newest n{sequence, {p.require_signature, p.require_reason, p.reauth_required}, false};
            auto it = find(p.action);
            if (it == newest.end())
                newest.emplace_back(p.action, n);
            else
                it->second = n;
        }
        if (rc != SQLITE_DONE) return ORVIK_AUDIT_ERR_INTEGRITY;
    }
    AuditStmt rows(g_audit.db, kPolicyRows);
    if (!rows) return ORVIK_AUDIT_ERR_DATABASE;
    int rc;
    while ((rc = rows.step()) == SQLITE_ROW) {
        const char *action = nullptr;
        auto it = text_column(rows.get(), 0, &action) && action != nullptr ? find(action) : newest.end();
        if (it == newest.end()) {
            *first_bad = 0;  // a policy row that no record vouches for
            return ORVIK_AUDIT_ERR_TAMPERED;
        }
        const Newest &n = it->second;
        if (sqlite3_column_int64(rows.get(), 1) != n.flags[0] || sqlite3_column_int64(rows.get(), 2) != n.flags[1] ||
            sqlite3_column_int64(rows.get(), 3) != n.flags[2] || !integer_columns(rows.get(), {1, 2, 3})) {
            *first_bad = n.sequence;
            return ORVIK_AUDIT_ERR_TAMPERED;
        }
        it->second.seen = true;
    }
    if (rc != SQLITE_DONE) return ORVIK_AUDIT_ERR_DATABASE;
    for (const auto &e : newest) {
        if (!e.second.seen) {
            *first_bad = e.second.sequence;  // a sealed policy whose row is gone
            return ORVIK_AUDIT_ERR_TAMPERED;
        }
    }
    return ORVIK_AUDIT_OK;
} catch (const std::bad_alloc &) {
    return ORVIK_AUDIT_ERR_NO_MEMORY;
}

}  // namespace

// Every event and signature row must equal the text sealed under its record id, and every sealed
// record must have its row. The rows are read in one snapshot taken before the chain is looked
// at: every row committed by then had its chain record committed before it, and a write that
// commits meanwhile only adds chain records after the newest one the snapshot has a row for.
int verify_rows(int64_t *first_bad) try {
    if (!exec("BEGIN;")) return ORVIK_AUDIT_ERR_DATABASE;
    int rc;
    {
        AuditStmt snapshot(g_audit.db, "SELECT COUNT(*) FROM signature_policies;");
        rc = snapshot && snapshot.step() == SQLITE_ROW ? ORVIK_AUDIT_OK : ORVIK_AUDIT_ERR_DATABASE;
    }
    ChainLookup chain;
    if (rc == ORVIK_AUDIT_OK && !chain.open(g_audit.chain_db)) rc = ORVIK_AUDIT_ERR_INTEGRITY;
    std::vector<int64_t> sealed;
    if (rc == ORVIK_AUDIT_OK) rc = verify_table(chain, kVerifyEvents, "EVT-", rebuild_event, &sealed, first_bad);
    if (rc == ORVIK_AUDIT_OK)
        rc = verify_table(chain, kVerifySignatures, "SIG-", rebuild_signature, &sealed, first_bad);
    if (rc == ORVIK_AUDIT_OK) rc = verify_policies(&sealed, first_bad);
    if (rc == ORVIK_AUDIT_OK) rc = find_missing_rows(sealed, first_bad);
    // And the rows are only what the library's own schema lets them be: a trigger or table of
    // someone else's could drop, change or invent rows unseen.
    if (rc == ORVIK_AUDIT_OK) rc = audit_db_check_schema(g_audit.db);
    // A read transaction left open would make every later write fail to begin.
    if (!exec("COMMIT;") && !sqlite3_get_autocommit(g_audit.db)) exec("ROLLBACK;");
    return rc;
} catch (const std::bad_alloc &) {
    if (!sqlite3_get_autocommit(g_audit.db)) exec("ROLLBACK;");
    return ORVIK_AUDIT_ERR_NO_MEMORY;
}
