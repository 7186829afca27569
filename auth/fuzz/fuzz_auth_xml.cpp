// Feeds arbitrary bytes to the permission declaration walk and checks every record it reports:
// texts end inside their fields, lists hold at most eight distinct non-empty names. A violation
// aborts, so the fuzzer keeps the input.
#include "auth_xml.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

void check_text(const char *text, size_t size, bool may_be_empty) {
    size_t len = strnlen(text, size);
    require(len < size);
    require(may_be_empty || len > 0);
}

void check_list(const char (*list)[kAuthXmlRoleSize], int32_t count) {
    require(count >= 0 && count <= kAuthXmlMaxRoles);
    for (int32_t i = 0; i < count; ++i) {
        check_text(list[i], kAuthXmlRoleSize, false);
        for (int32_t j = 0; j < i; ++j) require(!auth_xml::equal_ignoring_case(list[i], list[j]));
    }
}

int on_name(void *, const char *name) {
    check_text(name, kAuthXmlIdSize, false);
    return 0;
}

int on_cmd(void *, const auth_xml_cmd *c) {
    check_text(c->id, sizeof c->id, false);
    check_text(c->name, sizeof c->name, true);
    check_list(c->grants, c->grant_count);
    check_list(c->denies, c->deny_count);
    return 0;
}

int on_reason(void *, const auth_xml_reason *r) {
    check_text(r->id, sizeof r->id, false);
    check_text(r->name, sizeof r->name, true);
    check_list(r->grants, r->grant_count);
    return 0;
}

constexpr auth_xml_callbacks kChecks = {on_name, on_name, on_cmd, on_name, on_reason};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t length) {
    int rc = auth_xml::parse_buffer(reinterpret_cast<const char *>(bytes), length, &kChecks, nullptr);
    require(rc == 0 || rc == kAuthXmlErrMarkup);
    return 0;
}
