// The permission declaration reader: what each declaration reports through the callbacks, where
// markup is broken, and the file limits.
#include "auth_test_support.h"
#include "auth_xml.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace authtest;

// Every callback appends one line, so a case compares the whole walk at once.
struct Log {
    // Each line starts with the callback's kind (app, default, cmd, sigdefault, reason) and joins
    // its fields with '|'.
    std::string text;
    int stop_at_cmd = 0;  // non-zero: on_cmd answers this
};

// Joins the first count role strings with commas; a count of 0 gives an empty string, which is how
// a command without grants shows as an empty field between two bars.
std::string join(const char (*list)[kAuthXmlRoleSize], int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += (i > 0 ? "," : "") + std::string(list[i]);
    return out;
}

int on_app(void *ctx, const char *name) {
    static_cast<Log *>(ctx)->text += "app " + std::string(name) + "\n";
    return 0;
}
int on_default(void *ctx, const char *role) {
    static_cast<Log *>(ctx)->text += "default " + std::string(role) + "\n";
    return 0;
}
// Logs id, name, grants and denies in that order, so "cmd 1|Run|Op|Guest" means id 1, name Run,
// grant Op and deny Guest.
int on_cmd(void *ctx, const auth_xml_cmd *c) {
    Log *log = static_cast<Log *>(ctx);
    log->text += "cmd " + std::string(c->id) + "|" + c->name + "|" + join(c->grants, c->grant_count) + "|" +
                 join(c->denies, c->deny_count) + "\n";
    // A non-zero answer here becomes the walk's own answer and ends it; zero lets the walk go on.
    return log->stop_at_cmd;
}
int on_sig_default(void *ctx, const char *role) {
    static_cast<Log *>(ctx)->text += "sigdefault " + std::string(role) + "\n";
    return 0;
}
// Reasons carry only grants, so their line has three fields; a reason with no NAME and no GRANT
// logs as "reason 2||".
int on_reason(void *ctx, const auth_xml_reason *r) {
    static_cast<Log *>(ctx)->text +=
        "reason " + std::string(r->id) + "|" + r->name + "|" + join(r->grants, r->grant_count) + "\n";
    return 0;
}

// Aggregate initialisation is positional, so this order must follow the field order of
// auth_xml_callbacks: application, command defaults, command, signature defaults, reason.
constexpr auth_xml_callbacks kLogging = {on_app, on_default, on_cmd, on_sig_default, on_reason};

// rc is the walk's expected answer and log the whole expected walk; cases answering -5 still
// expect every callback that fired before the broken markup.
struct Case {
    const char *label;
    std::string xml;
    int rc;
    std::string log;
};

class Declaration : public ::testing::TestWithParam<Case> {};

TEST_P(Declaration, ReportsWhatItDeclares) {
    const Case &c = GetParam();
    Log log;
    // The buffer goes in with its size rather than as a C string, so a case may hold NUL bytes and
    // the walk must not stop at them.
    EXPECT_EQ(auth_xml::parse_buffer(c.xml.data(), c.xml.size(), &kLogging, &log), c.rc);
    EXPECT_EQ(log.text, c.log);
}

// 63 bytes is the longest role and id kept, 191 the longest name; cases append bytes after these
// to show where the cut falls.
const std::string k63(63, 'r');
const std::string k191(191, 'n');
// A sized array, so sizeof counts the embedded NULs; the case drops only the terminating one, and
// the expected "cmd a" shows a NUL inside the ID value ends that value.
const char kWithNul[] = "text<CMDACCESS>\0<CMD ID='a\0b'/>tail</CMDACCESS>";

// Among these, duplicate roles are compared without regard to case and only eight distinct ones
// are kept per list, so R1 after r9 is dropped twice over; -5 marks broken markup such as an
// unterminated comment, a tag without its closing bracket, or role text with no following tag.
INSTANTIATE_TEST_SUITE_P(
    Walk, Declaration,
    ::testing::Values(
        Case{"FullDeclaration",
             "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<APPLICATION NAME=\"app\">\n<CMDACCESS>\n"
             "<DEFAULT_RIGHTS><GRANT>Admin</GRANT></DEFAULT_RIGHTS>\n"
             "<CMD ID=\"1\" NAME=\"Run\"><GRANT>Op</GRANT><DENY>Guest</DENY></CMD>\n"
             "</CMDACCESS>\n<SIGNATURE_REASONS><DEFAULT_RIGHTS><GRANT>QA</GRANT></DEFAULT_RIGHTS>\n"
             "<REASON ID=\"1\" NAME=\"Approved\"><GRANT>Op</GRANT></REASON>\n"
             "<REASON ID=\"2\"/></SIGNATURE_REASONS></APPLICATION>",
             0, "app app\ndefault Admin\ncmd 1|Run|Op|Guest\nsigdefault QA\nreason 1|Approved|Op\nreason 2||\n"},
        Case{"NamesInAnyCase",
             "<Application name='a'/><cmdaccess><Default_Rights><grant>D</grant></default_rights>"
             "<cmd id=\"x\" Name=\"X\"><Grant>G</GRANT><deny>N</deny></Cmd></CmdAccess>"
             "<signature_reasons><reason Id='r'><grant>G</grant></REASON></Signature_Reasons>",
             0, "app a\ndefault D\ncmd x|X|G|N\nreason r||G\n"},
        Case{"NamesMatchWhole", "<CMDACCESS><CMDX ID='a'><CMD ID='b' IDX='c'/><COMMAND ID='d'/></CMDACCESS>", 0,
             "cmd b|||\n"},
        Case{"FiveEntitiesDecodedOthersKept",
             "<CMDACCESS><CMD ID='&lt;1&gt;' NAME='&quot;R&amp;D&apos;s&quot;'>"
             "<GRANT>Q&amp;A</GRANT><GRANT>&#65;</GRANT><GRANT>&AMP;&unknown;&amp</GRANT></CMD></CMDACCESS>",
             0, "cmd <1>|\"R&D's\"|Q&A,&#65;,&AMP;&unknown;&amp|\n"},
        Case{"RoleTextTrimmedAndCountedOnceInAnyCase",
             "<CMDACCESS><CMD ID='c'><GRANT>\n\t Operator \r\n</GRANT><GRANT>operator</GRANT>"
             "<GRANT>  </GRANT><GRANT/><DENY>x</DENY><DENY>X</DENY></CMD></CMDACCESS>",
             0, "cmd c||Operator|x\n"},
        Case{"NinthDistinctGrantDropped",
             "<CMDACCESS><CMD ID='c'><GRANT>r1</GRANT><GRANT>r2</GRANT><GRANT>r3</GRANT><GRANT>r4</GRANT>"
             "<GRANT>r5</GRANT><GRANT>r6</GRANT><GRANT>r7</GRANT><GRANT>r8</GRANT><GRANT>r9</GRANT>"
             "<GRANT>R1</GRANT></CMD></CMDACCESS>",
             0, "cmd c||r1,r2,r3,r4,r5,r6,r7,r8|\n"},
        Case{"RoleCutAt63Bytes", "<CMDACCESS><CMD ID='c'><GRANT>" + k63 + "xyz</GRANT></CMD></CMDACCESS>", 0,
             "cmd c||" + k63 + "|\n"},
        Case{"IdCutAt63Bytes", "<CMDACCESS><CMD ID='" + k63 + "tail'/></CMDACCESS>", 0, "cmd " + k63 + "|||\n"},
        Case{"NameCutAt191Bytes", "<CMDACCESS><CMD ID='c' NAME='" + k191 + "tail'/></CMDACCESS>", 0,
             "cmd c|" + k191 + "||\n"},
        // A cut never splits a character: the two bytes of é and the three of 中 go whole.
        Case{"CutsKeepWholeCharacters",
             "<CMDACCESS><CMD ID='c' NAME='" + std::string(190, 'n') + "\xE4\xB8\xAD'><GRANT>" + std::string(62, 'r') +
                 "\xC3\xA9</GRANT></CMD></CMDACCESS>",
             0, "cmd c|" + std::string(190, 'n') + "|" + std::string(62, 'r') + "|\n"},
        Case{"EntityDecodedBeforeTheCut",
             "<CMDACCESS><CMD ID='c'><GRANT>" + std::string(62, 'r') + "&amp;&amp;</GRANT></CMD></CMDACCESS>", 0,
             "cmd c||" + std::string(62, 'r') + "&|\n"},
        Case{"CommandWithoutIdNotReportedItsGrantGoesToOpenDefaults",
             "<CMDACCESS><DEFAULT_RIGHTS><CMD NAME='n'><GRANT>A</GRANT></CMD><CMD ID=''><GRANT>B</GRANT></CMD>"
             "</DEFAULT_RIGHTS><CMD><GRANT>C</GRANT></CMD></CMDACCESS>",
             0, "default A\ndefault B\n"},
        Case{"EmptyElementCommandReportedAtOnce",
             "<CMDACCESS><CMD ID='a'/><GRANT>x</GRANT><CMD ID='b'></CMD></CMDACCESS>", 0, "cmd a|||\ncmd b|||\n"},
        Case{"OpenCommandDroppedByNextCommandOrSectionEnd",
             "<CMDACCESS><CMD ID='a'><GRANT>x</GRANT><CMD ID='b'><GRANT>y</GRANT></CMD>"
             "<CMD ID='c'></CMDACCESS></CMD>",
             0, "cmd b||y|\n"},
        Case{"ApplicationNeedsANonEmptyName",
             "<APPLICATION><APPLICATION NAME=''><APPLICATION NAME='  '></APPLICATION NAME='x'>"
             "<APPLICATION NAME=' b '>",
             0, "app b\n"},
        Case{"DenyInReasonsAndGrantOutsideSectionsHaveNoEffect",
             "<GRANT>a</GRANT><DEFAULT_RIGHTS><GRANT>b</GRANT></DEFAULT_RIGHTS><CMD ID='x'/>"
             "<SIGNATURE_REASONS><REASON ID='1'><DENY>c</DENY><GRANT>d</GRANT></REASON></SIGNATURE_REASONS>",
             0, "reason 1||d\n"},
        Case{"ReasonRulesWinWhileBothSectionsAreOpen",
             "<CMDACCESS><SIGNATURE_REASONS><CMD ID='x'/><DEFAULT_RIGHTS><GRANT>r</GRANT></DEFAULT_RIGHTS>"
             "</SIGNATURE_REASONS><CMD ID='y'/></CMDACCESS>",
             0, "sigdefault r\ncmd y|||\n"},
        Case{"CommentedOutMarkupHasNoEffect",
             "<CMDACCESS><!-- <CMD ID='hidden'/> -- > --><CMD ID='shown'/><!----></CMDACCESS>", 0, "cmd shown|||\n"},
        Case{"UnterminatedComment", "<CMDACCESS><CMD ID='a'/><!-- <CMD ID='b'/> --", -5, "cmd a|||\n"},
        Case{"CommentOpenerWithoutRoom", "<!--->", -5, ""},
        Case{"LastTagWithoutClosingBracket", "<CMDACCESS><CMD ID='a'/><CMD ID='b'", -5, "cmd a|||\n"},
        Case{"GrantTextWithoutFollowingTag", "<CMDACCESS><DEFAULT_RIGHTS><GRANT>Admin", -5, ""},
        Case{"LoneBracketAtTheEnd", "<CMDACCESS/><CMD ID='a'/><", -5, "cmd a|||\n"},
        // The internal subset is skipped up to the first closing bracket; its entity is never
        // expanded and the markup inside it is never read.
        Case{"DoctypeWithInternalSubset",
             "<?xml version='1.0'?><!DOCTYPE d [<!ENTITY e \"<CMD ID='injected'/>\"> <!ENTITY big \"&e;&e;\">]>"
             "<CMDACCESS><CMD ID='&e;'><GRANT>&big;</GRANT></CMD></CMDACCESS>",
             0, "cmd &e;||&big;|\n"},
        Case{"CdataGetsNoSpecialTreatment", "<CMDACCESS><CMD ID='c'><GRANT><![CDATA[x]]></GRANT></CMD></CMDACCESS>", 0,
             "cmd c|||\n"},
        // A closing bracket inside a quoted value ends the tag, and the value's quote is then missing.
        Case{"BracketInsideAValueEndsTheTag",
             "<CMDACCESS><CMD ID='a' NAME='x>y'/><CMD ID='b' NAME='x&gt;y'/></CMDACCESS>", 0, "cmd b|x>y||\n"},
        Case{"AttributeSyntax",
             "<CMDACCESS><CMD ID = \"a\" NAME\t=\n'q\"uote'/><CMD ID NAME='n' ID='b'/><CMD XID='x' ID='c'/>"
             "</CMDACCESS>",
             0, "cmd a|q\"uote||\ncmd b|n||\ncmd c|||\n"},
        // The first qualifying place wins, even inside another attribute's value.
        Case{"AttributeFoundInsideAnotherValue", "<CMDACCESS><CMD NAME='x ID=\"in\"' ID='out'/></CMDACCESS>", 0,
             "cmd in|x ID=\"in\"||\n"},
        Case{"CharacterDataAndNulBytesAreBytes", std::string(kWithNul, sizeof kWithNul - 1), 0, "cmd a|||\n"},
        Case{"EmptyText", "", 0, ""}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.label); });

// The walk returns the first non-zero callback answer at once, so command b is never reported.
TEST(DeclarationWalk, CallbackAnswerStopsTheWalk) {
    const std::string xml = "<CMDACCESS><CMD ID='a'/><CMD ID='b'/></CMDACCESS>";
    Log log;
    log.stop_at_cmd = 42;
    EXPECT_EQ(auth_xml::parse_buffer(xml.data(), xml.size(), &kLogging, &log), 42);
    EXPECT_EQ(log.text, "cmd a|||\n");
    // Empty slots and a missing table are skipped.
    auth_xml_callbacks none = {};
    // An all-empty table walks the same text and answers 0, since no slot is called.
    EXPECT_EQ(auth_xml::parse_buffer(xml.data(), xml.size(), &none, nullptr), 0);
    EXPECT_EQ(auth_xml::parse_buffer(xml.data(), xml.size(), nullptr, nullptr), 0);
}

// get_attr reads only the bytes in [begin, end); tag + 8 covers " ID='a' " and stops before NAME.
TEST(DeclarationWalk, AttributeOutsideTheGivenTagIsNotRead) {
    const char tag[] = " ID='a' NAME='b'";
    char buf[8];
    EXPECT_EQ(auth_xml::get_attr(tag, tag + 8, "ID", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "a");
    // A miss answers 0 and still leaves the output buffer as an empty string.
    EXPECT_EQ(auth_xml::get_attr(tag, tag + 8, "NAME", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    // End falls on the closing quote of NAME, so a value that runs past the given end is not found
    // either.
    EXPECT_EQ(auth_xml::get_attr(tag, tag + sizeof tag - 2, "NAME", buf, sizeof buf), 0);
}

// Its own temporary directory without a database, since the file reader needs no connection.
class DeclarationFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir();
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string write(const std::string &content) {
        std::string path = (dir_ / "perm.xml").string();
        // Binary mode keeps bytes such as \r\n as written; the temporary stream is flushed and
        // closed before the path is returned, and every call overwrites the same perm.xml.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    fs::path dir_;
};

TEST_F(DeclarationFile, ArgumentsAndUnreadableFiles) {
    Log log;
    // -1 answers a null or empty path and a null callback table, before any file is opened.
    EXPECT_EQ(auth_xml_parse(nullptr, &kLogging, &log), -1);
    EXPECT_EQ(auth_xml_parse("", &kLogging, &log), -1);
    std::string path = write("<CMDACCESS><CMD ID='a'/></CMDACCESS>");
    EXPECT_EQ(auth_xml_parse(path.c_str(), nullptr, &log), -1);
    // -2 answers a file that cannot be opened.
    EXPECT_EQ(auth_xml_parse((dir_ / "missing.xml").string().c_str(), &kLogging, &log), -2);
    // The same path is rewritten as an empty file, which answers -3 without any callback, like a
    // file over the limit below.
    write("");
    EXPECT_EQ(auth_xml_parse(path.c_str(), &kLogging, &log), -3);
    EXPECT_EQ(log.text, "");
}

// The whole file is walked, up to and including its last byte, at the largest size accepted.
TEST_F(DeclarationFile, OneMebibyteIsTheLargestFile) {
    const std::string head = "<CMDACCESS><CMD ID='big'/>";
    const std::string tail = "<CMD ID='last'/>";
    // Spaces pad the content to exactly kAuthXmlMaxFileBytes, 1048576, so the last command ends on
    // the file's last byte.
    std::string content = head + std::string(kAuthXmlMaxFileBytes - head.size() - tail.size(), ' ') + tail;
    ASSERT_EQ(content.size(), 1048576u);
    Log log;
    EXPECT_EQ(auth_xml_parse(write(content).c_str(), &kLogging, &log), 0);
    EXPECT_EQ(log.text, "cmd big|||\ncmd last|||\n");

    log.text.clear();
    // One byte over the limit is rejected with -3 before any callback fires, so nothing is
    // reported, not even the first command.
    EXPECT_EQ(auth_xml_parse(write(content + " ").c_str(), &kLogging, &log), -3);
    EXPECT_EQ(log.text, "");
}

// The file reader passes line endings through untouched, so the value of ID keeps its \r\n.
TEST_F(DeclarationFile, CarriageReturnsReachTheWalkUnchanged) {
    Log log;
    EXPECT_EQ(auth_xml_parse(write("<CMDACCESS>\r\n<CMD ID='a\r\nb'/>\r\n</CMDACCESS>\r\n").c_str(), &kLogging, &log),
              0);
    EXPECT_EQ(log.text, "cmd a\r\nb|||\n");
}

}  // namespace
