// auth_ldap_groups — reads the groups of a signed-in person. Writes nothing; keeps no state between
// calls beyond what the pool module keeps of the server's kind.
#include "auth_ldap_groups.h"

#include "auth_ldap_conn.h"
#include "auth_ldap_pool.h"
#include "auth_name_fold.h"

#include <ldap.h>

#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace {

constexpr char kInChainGroupsFilter[] = "(&(objectClass=group)(member:1.2.840.113556.1.4.1941:=%s))";
constexpr int kGroupPageSize = 500;
constexpr int kRoundLimit = 32;          // searches one after another, each one level or more of nesting
constexpr size_t kFilterBudget = 32768;  // bytes of one filter's assertions, a few DNs' worth over at most
constexpr size_t kEscapedDnSize = 3 * 511 + 1;
constexpr size_t kDnSize = 512;

std::string escaped_dn(const std::string &dn) {
    char escaped[kEscapedDnSize];
    return auth_ldap_escape_filter_value(dn.c_str(), escaped, sizeof escaped) == ORVIK_AUTH_OK ? escaped
                                                                                               : std::string();
}

// What two spellings of one DN share: the client library's form of it, letter case aside.
std::string dn_key(const char *dn, size_t len) { return auth_name_fold(auth_ldap_dn_written(std::string(dn, len))); }

// The group entry's DN; false, with a line, when it does not fit and the group is left out.
bool read_group_dn(LDAP *ld, LDAPMessage *entry, char (&dn)[kDnSize]) {
    if (dir_read_dn(ld, entry, dn, sizeof dn) == ORVIK_AUTH_OK) return true;
    std::fputs("[orvik_auth] a group whose DN is longer than 511 bytes is left out\n", stderr);
    return false;
}

// Asked DNs up to which a search lets the server pick the member values that name one of them
// (RFC 3876). The server tests every value against every asked DN, which costs little for a few DNs
// and spares sending the values of large groups; for more DNs it costs more than the values do.
constexpr size_t kMatchedValuesLimit = 32;
// Values of one group, placed by no quick comparison, that are read by the DN parser; a group with
// more is read again from scratch.
constexpr size_t kParsedValuesLimit = 64;

// A DN's text folded as it stands: two values equal in this form are one DN, as their keys are, and
// most member values equal the DN asked about in it, so that only the others need the DN parser.
void quick_key(const char *text, size_t len, std::string *out) {
    bool ascii = true;
    for (size_t i = 0; i < len && ascii; ++i) ascii = static_cast<unsigned char>(text[i]) < 0x80;
    if (!ascii) {
        *out = auth_name_fold(text, len);
        return;
    }
    out->assign(text, len);
    for (char &c : *out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// The groups read so far, by key. The person and every group that names a proven one are proven;
// links wait for their member to be proven.
struct Walk {
    LDAP *ld;
    const ldap_config &cfg;
    std::unordered_map<std::string, std::string> dn_of;  // as the server last wrote it
    std::unordered_set<std::string> proven;
    std::unordered_set<std::string> asked;                      // whose groups have been searched for
    std::vector<std::string> found;                             // proven groups, in the order proven
    std::vector<std::pair<std::string, std::string>> links;     // group, member not proven when read
    std::unordered_map<std::string, std::string> key_of_quick;  // keys already made, by quick key
};

// The key of a DN, made once for each spelling met in one walk.
const std::string &key_of(Walk &w, const char *dn, size_t len) {
    std::string quick;
    quick_key(dn, len, &quick);
    auto known = w.key_of_quick.find(quick);
    if (known != w.key_of_quick.end()) return known->second;
    return w.key_of_quick.emplace(std::move(quick), dn_key(dn, len)).first->second;
}

void prove(Walk &w, const std::string &key) {
    if (w.proven.insert(key).second) w.found.push_back(key);
}

// Proves every group linked to a proven member, until none proves another.
void follow_links(Walk &w) {
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto &[group, member] : w.links) {
            if (w.proven.count(member) == 0 || w.proven.count(group) != 0) continue;
            prove(w, group);
            grew = true;
        }
    }
}

// A control asking for only the values of member and uniqueMember that match items. Not critical: a
// server without it sends every value, which serves as well. Null when it cannot be made.
LDAPControl *matched_values_control(const std::string &items) {
    BerElement *ber = ber_alloc_t(LBER_USE_DER);
    LDAPControl *control = nullptr;
    berval value{0, nullptr};
    if (ber != nullptr && ldap_put_vrFilter(ber, ("(" + items + ")").c_str()) == 0 && ber_flatten2(ber, &value, 0) == 0)
        ldap_control_create(LDAP_CONTROL_VALUESRETURNFILTER, 0, &value, 1, &control);
    ber_free(ber, 1);
    return control;
}

// One group of an answer that its values did not prove at once: the asked members it names, and
// values in another spelling for the DN parser.
struct GroupAnswer {
    std::string key;
    std::vector<std::string> named;
    std::vector<std::string> unplaced;
    bool too_many = false;  // more unplaced values than the parser reads
};

// Reads which of the asked members the group's member and uniqueMember values name; true as soon as
// one of them is proven. Each value is placed by its quick key; the others are kept, up to a limit,
// for the case that the placed ones do not prove the group.
bool read_named(Walk &w, LDAPMessage *entry, const std::unordered_set<std::string> &asked, GroupAnswer *g) {
    std::string quick;
    bool proven = false;
    for (const char *attr : {"member", "uniqueMember"}) {
        berval **values = ldap_get_values_len(w.ld, entry, attr);
        for (int i = 0; values != nullptr && values[i] != nullptr && !proven; ++i) {
            quick_key(values[i]->bv_val, values[i]->bv_len, &quick);
            auto hit = w.key_of_quick.find(quick);
            if (hit != w.key_of_quick.end()) {
                if (asked.count(hit->second) == 0) continue;
                proven = w.proven.count(hit->second) != 0;
                g->named.push_back(hit->second);
            } else if (g->unplaced.size() < kParsedValuesLimit) {
                g->unplaced.emplace_back(values[i]->bv_val, values[i]->bv_len);
            } else {
                g->too_many = true;
            }
        }
        ldap_value_free_len(values);
    }
    return proven;
}

// Searches for the groups that name one of members by member or uniqueMember, in filters of a bounded
// size, the member assertions first (the common kind, which the server tests first). Without links
// every member is proven, so each group found is. With links the groups' values say which of the
// members each names, and the group is proven through a proven one or linked to the rest. *undecided
// is set when a group that stays unproven could not be read whole: it names none of the members
// (its values are not readable), or holds more values in other spellings than are parsed. false when
// a search fails.
bool search_round(Walk &w, const std::vector<std::string> &members, bool with_links, bool *undecided) {
    const char *no_attrs[] = {"1.1", nullptr};
    const char *member_attrs[] = {"member", "uniqueMember", nullptr};
    const std::unordered_set<std::string> asked(members.begin(), members.end());
    const bool server_picks = with_links && members.size() <= kMatchedValuesLimit;
    std::vector<GroupAnswer> waiting;
    for (size_t at = 0; at < members.size();) {
        std::string by_member;
        std::string by_unique_member;
        for (; at < members.size() && by_member.size() + by_unique_member.size() < kFilterBudget; ++at) {
            const std::string value = escaped_dn(w.dn_of[members[at]]);
            by_member += "(member=" + value + ")";
            by_unique_member += "(uniqueMember=" + value + ")";
        }
        auto take = [&](LDAPMessage *entry) {
            char dn[kDnSize];
            if (!read_group_dn(w.ld, entry, dn)) return true;
            const std::string key = key_of(w, dn, std::strlen(dn));
            w.dn_of[key] = dn;
            GroupAnswer g{key, {}, {}, false};
            if (!with_links || read_named(w, entry, asked, &g)) {
                prove(w, key);
            } else {
                waiting.push_back(std::move(g));
            }
            return true;
        };
        LDAPControl *control = server_picks ? matched_values_control(by_member + by_unique_member) : nullptr;
        int64_t ms = 0;
        const int lrc = dir_paged_search(
            w.ld, w.cfg.base_dn, LDAP_SCOPE_SUBTREE, ("(|" + by_member + by_unique_member + ")").c_str(),
            with_links ? member_attrs : no_attrs, w.cfg.timeout_seconds, kGroupPageSize, &ms, take, control);
        ldap_control_free(control);
        if (lrc != LDAP_SUCCESS) {
            std::fprintf(stderr, "[orvik_auth] ldap group search failed: %s\n", ldap_err2string(lrc));
            return false;
        }
    }
    for (const GroupAnswer &g : waiting)
        for (const std::string &member : g.named) w.links.emplace_back(g.key, member);
    follow_links(w);
    // What the quick keys left unproven is read by the DN parser: a link in another spelling counts too.
    for (GroupAnswer &g : waiting) {
        if (w.proven.count(g.key) != 0) continue;
        for (const std::string &value : g.unplaced) {
            const std::string member = key_of(w, value.data(), value.size());
            if (asked.count(member) == 0) continue;
            g.named.push_back(member);
            w.links.emplace_back(g.key, member);
        }
        if (g.named.empty() || g.too_many) *undecided = true;
    }
    return true;
}

// The groups by member and uniqueMember. The first search asks about the person and every known group
// at once, so that groups which still hold the person, however deep, are proven together; later
// searches ask about the groups proven since, level by level.
int walk_groups(LDAP *ld, const ldap_config &cfg, const std::string &person_dn, const std::vector<std::string> &known,
                std::vector<std::string> *groups) {
    Walk w{ld, cfg, {}, {}, {}, {}, {}, {}};
    const std::string person = key_of(w, person_dn.data(), person_dn.size());
    w.dn_of[person] = person_dn;
    w.proven.insert(person);
    std::vector<std::string> ask{person};
    for (const std::string &dn : known) {
        const std::string key = key_of(w, dn.data(), dn.size());
        if (w.dn_of.emplace(key, dn).second) ask.push_back(key);
    }
    bool with_links = ask.size() > 1;
    for (int round = 0; round < kRoundLimit && !ask.empty(); ++round) {
        bool undecided = false;
        if (!search_round(w, ask, with_links, &undecided)) return ORVIK_AUTH_ERR_LDAP_SEARCH;
        // Without the values nothing known can be proven: read as if nothing were known.
        if (undecided) return walk_groups(ld, cfg, person_dn, {}, groups);
        w.asked.insert(ask.begin(), ask.end());
        follow_links(w);
        ask.clear();
        for (const std::string &key : w.found)
            if (w.asked.count(key) == 0) ask.push_back(key);
        with_links = false;
    }
    groups->clear();
    for (const std::string &key : w.found) groups->push_back(w.dn_of[key]);
    return ORVIK_AUTH_OK;
}

// The groups by the in-chain rule: one search finds them all, nested ones too.
int in_chain_groups(LDAP *ld, const ldap_config &cfg, const std::string &person_dn, std::vector<std::string> *groups) {
    char filter[sizeof kInChainGroupsFilter + kEscapedDnSize];
    std::snprintf(filter, sizeof filter, kInChainGroupsFilter, escaped_dn(person_dn).c_str());
    const char *attrs[] = {"1.1", nullptr};
    std::unordered_set<std::string> seen;
    auto take = [&](LDAPMessage *entry) {
        char dn[kDnSize];
        if (!read_group_dn(ld, entry, dn)) return true;
        if (seen.insert(dn_key(dn, std::strlen(dn))).second) groups->emplace_back(dn);
        return true;
    };
    groups->clear();
    int64_t ms = 0;
    const int lrc = dir_paged_search(ld, cfg.base_dn, LDAP_SCOPE_SUBTREE, filter, attrs, cfg.timeout_seconds,
                                     kGroupPageSize, &ms, take);
    if (lrc != LDAP_SUCCESS) {
        std::fprintf(stderr, "[orvik_auth] ldap group search failed: %s\n", ldap_err2string(lrc));
        return ORVIK_AUTH_ERR_LDAP_SEARCH;
    }
    return ORVIK_AUTH_OK;
}

}  // namespace

int auth_ldap_read_groups(LDAP *ld, const ldap_config &cfg, const std::string &person_dn,
                          const std::vector<std::string> &known, std::vector<std::string> *groups) {
    if (dir_is_active_directory(ld, cfg.server_uri)) return in_chain_groups(ld, cfg, person_dn, groups);
    return walk_groups(ld, cfg, person_dn, known, groups);
}
