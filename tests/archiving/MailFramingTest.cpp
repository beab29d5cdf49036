/*
 * Tests the byte-level handling of mail text: line-end normalising, the stripping of Apple Mail's
 * .emlx framing (a leading length line, a trailing property list and ">>From" header lines), and
 * the reading of tag values out of that property list. Most tests run a table of cases through one
 * function. stripPlist is checked both for its return, which says whether a trailing list was cut,
 * and for the text it leaves. findTags results are compared field by field against a MailTags
 * built in the order category, keywords, mail tags keywords, notes, priority.
 */
#include "archiving/MailFraming.h"

#include <gtest/gtest.h>

namespace {

// The XML declaration, doctype and opening plist and dict tags that every list in these tests
// begins with; a cut list is expected to leave the text ending just before its "<?xml".
const QByteArray kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n";

// Wraps the given keys in kHead and the closing tags, so each case spells out only its keys.
QByteArray plist(const QByteArray& keys) { return kHead + keys + "</dict>\n</plist>\n"; }

// The framing list most cases end with: besides flags it holds two keywords and priority 3, which
// the tests expect back as " red blue" and "3".
const QByteArray kTagsPlist = plist(
    "\t<key>flags</key>\n\t<integer>8590195713</integer>\n"
    "\t<key>mailTagsKeyWords</key>\n\t<array>\n\t\t<string>red</string>\n\t\t<string>blue</string>\n\t</array>\n"
    "\t<key>mailTagsPriority</key>\n\t<integer>3</integer>\n");

// Turns the input into a std::string for failure messages, bytes as they are.
std::string show(const QByteArray& b) { return b.toStdString(); }

}  // namespace

// A CRLF pair counts as one line end and a lone CR as one, so "\r\r\n\n\r" is CR, CRLF, LF, CR and
// gives four line feeds; NUL and 8-bit bytes pass unchanged.
TEST(MailFraming, LineEndsBecomeLineFeeds)
{
    struct Case { QByteArray in, want; };
    const Case cases[] = {
        {"", ""},
        {"a\nb\n", "a\nb\n"},
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\rb\r", "a\nb\n"},
        {"\r\r\n\n\r", "\n\n\n\n"},
        {"mixed\r\nlines\nand\rends\r\n\r\n", "mixed\nlines\nand\nends\n\n"},
        {QByteArray("8-bit \xe9\xff\0\r\nkept", 15), QByteArray("8-bit \xe9\xff\0\nkept", 14)},
    };
    for (const auto& c : cases) {
        QByteArray inPlace = c.in;
        normaliseLineEnds(inPlace);
        EXPECT_EQ(inPlace, c.want) << show(c.in);

        // The target starts longer than any expected output, so the copy must replace the whole
        // contents rather than overwrite a prefix and leave the old tail behind.
        QByteArray copied = "old contents that are longer than any case above";
        copyNormalisingLineEnds(c.in, copied);
        EXPECT_EQ(copied, c.want) << show(c.in);
    }
}

// Qt byte arrays share storage until written; writing the copy into target must not change another
// array that still shares that storage.
TEST(MailFraming, CopyingLineEndsLeavesASharedTargetsOtherOwnerAlone)
{
    QByteArray target = "previous message";
    const QByteArray kept = target;  // shares target's storage
    copyNormalisingLineEnds("new\r\n", target);
    EXPECT_EQ(target, "new\n");
    EXPECT_EQ(kept, "previous message");
}

// The returned flag is true only when a trailing list was cut; the length line, leading white
// space and ">>From" rules apply either way. A first line of digits goes only with its line end
// ("42" stays); one space or one line break goes, not two; after a length line one more line break
// goes too, as "12\n\nbody" gives "body".
TEST(MailFraming, StripRemovesLengthLineLeadingSpaceAndTrailingPlist)
{
    const QByteArray message = "From: a@example.com\nSubject: hi\n\nbody line\n";
    struct Case { const char* name; QByteArray in; QByteArray want; bool cut; };
    const Case cases[] = {
        {"emlx", "123\n" + message + kTagsPlist, message, true},
        {"emlx with CRLF", "123\r\nFrom: a@example.com\r\nSubject: hi\r\n\r\nbody line\r\n" + kTagsPlist, message, true},
        {"white space after the plist", "9\n" + message + kTagsPlist + "\n \t\n", message, true},
        {"old doctype", "9\n" + message + QByteArray(kTagsPlist).replace("Apple//", "Apple Computer//"), message,
         true},
        {"eml keeps its first line", message, message, false},
        {"digit first line is dropped", "2024 notes\nSecond\n", "Second\n", false},
        {"any decimal digit", "\xd9\xa3 arabic three\nrest", "rest", false},
        {"digit without line end stays", "42", "42", false},
        {"one leading space goes", "  two spaces", " two spaces", false},
        {"one leading line break goes", "\n\nbody", "\nbody", false},
        {"after the length line", "12\n\nbody", "body", false},
        {"non-breaking space", "\xc2\xa0text", "text", false},
        {"quoted From", "a\n>>From x\n", "a\nReturn-path: x\n", false},
        {"plist alone at the start stays", kTagsPlist, kTagsPlist, false},
        {"declaration too far before the doctype",
         message + "<?xml version=\"1.0\"?>\n<!--" + QByteArray(100, '-') + "-->\n"
             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"x\">\n<plist><dict/></plist>\n",
         message + "<?xml version=\"1.0\"?>\n<!--" + QByteArray(100, '-') + "-->\n"
             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"x\">\n<plist><dict/></plist>\n",
         false},
        {"no doctype", message + "<?xml version=\"1.0\"?>\n<plist><dict/></plist>\n",
         message + "<?xml version=\"1.0\"?>\n<plist><dict/></plist>\n", false},
        {"8-bit body kept", QByteArray("Subject: x\n\n\xe9t\xe9 \xff\n") + kTagsPlist,
         "Subject: x\n\n\xe9t\xe9 \xff\n", true},
        {"empty", "", "", false},
    };
    // Each case gets fresh tags; only the flag and the text are checked here, as the tag values
    // have their own tests below.
    for (const auto& c : cases) {
        QByteArray text = c.in;
        MailTags tags;
        EXPECT_EQ(stripPlist(text, &tags), c.cut) << c.name;
        EXPECT_EQ(text, c.want) << c.name;
    }
}

// ">>From" becomes "Return-path:" only among the header lines; a body that quotes it keeps its text.
TEST(MailFraming, QuotedFromIsRewrittenInTheHeaderBlockOnly)
{
    // rewrites is what needsFramingRewrite must say for the text once its line ends are
    // normalised; want is what stripPlist leaves of the raw text.
    struct Case { const char* name; QByteArray in; QByteArray want; bool rewrites; };
    const Case cases[] = {
        {"body line", "From: a\nSubject: s\n\n>>From the Hoax or Hack Dept:\nrest\n",
         "From: a\nSubject: s\n\n>>From the Hoax or Hack Dept:\nrest\n", false},
        {"header line", "From: a\n>>From b@example.com\nSubject: s\n\nbody\n",
         "From: a\nReturn-path: b@example.com\nSubject: s\n\nbody\n", true},
        {"both", "From: a\n>>From h\n\n>>From b\n\n>>From c\n", "From: a\nReturn-path: h\n\n>>From b\n\n>>From c\n",
         true},
        {"with CRLF", "From: a\r\n>>From h\r\n\r\n>>From b\r\n", "From: a\nReturn-path: h\n\n>>From b\n", true},
        {"right after the length line", "12\n>>From x\nSubject: s\n\n>>From y\n",
         "Return-path: x\nSubject: s\n\n>>From y\n", true},
        {"blank line after the length line is not the body's start", "12\n\nX: a\n>>From y\n\n>>From z\n",
         "X: a\nReturn-path: y\n\n>>From z\n", true},
        {"emlx body", "40\nFrom: a\nSubject: s\n\n>>From b\n" + kTagsPlist, "From: a\nSubject: s\n\n>>From b\n", false},
        {"no blank line: all header", "a\n>>From x\n", "a\nReturn-path: x\n", true},
    };
    for (const auto& c : cases) {
        // Line ends aside, a text needs rewriting only for a header line.
        QByteArray normalised = c.in;
        // needsFramingRewrite sees only line-feed text here, so the CRLF case checks that it still
        // finds the header line after the normalising.
        normaliseLineEnds(normalised);
        EXPECT_EQ(needsFramingRewrite(normalised), c.rewrites) << c.name;
        QByteArray text = c.in;
        // A null tag pointer is accepted: the text is rewritten and cut with no tags recorded.
        stripPlist(text, nullptr);
        EXPECT_EQ(text, c.want) << c.name;
    }
}

// A plist quoted in a body (a developer's mail, a forwarded .emlx) is message text: only the list that
// ends the text is Apple Mail's framing.
TEST(MailFraming, PlistQuotedInsideABodyStays)
{
    // A whole list with priority 9 quoted inside the body, ahead of the framing list that ends the
    // text.
    const QByteArray quoted = plist("\t<key>mailTagsPriority</key>\n\t<integer>9</integer>\n");
    const QByteArray message = "Subject: plist question\n\nWhy does this fail?\n" + quoted + "\nThanks, and the rest.\n";

    QByteArray framed = "321\n" + message + kTagsPlist;
    MailTags tags;
    EXPECT_TRUE(stripPlist(framed, &tags));
    EXPECT_EQ(framed, message);
    EXPECT_EQ(tags.tagPriority, "3");  // from the framing list, not the quoted one
    EXPECT_EQ(tags.tagKeywords, " red blue");

    // With no framing list at the end, stripPlist returns false and the tags are not touched, so
    // the "kept" priority survives.
    QByteArray plain = message;
    tags.tagPriority = "kept";
    EXPECT_FALSE(stripPlist(plain, &tags));
    EXPECT_EQ(plain, message);
    EXPECT_EQ(tags.tagPriority, "kept");
}

// A property list cut short at the end of an .emlx file is still its framing: the text is cut at its "<?xml",
// and a key without its value leaves that tag empty.
TEST(MailFraming, ATruncatedTrailingPlistIsCut)
{
    const QByteArray message = "Subject: x\n\nbody\n";
    // A list cut short: a keyword string, then the priority key with no value and no closing tags.
    const QByteArray truncated = kHead + "\t<key>mailTagsKeyWords</key>\n\t<string>red</string>\n"
                                         "\t<key>mailTagsPriority</key>\n";
    QByteArray text = "19\n" + message + truncated;
    // Every field starts filled; a cut resets all of them, so the category ends empty and the
    // priority, whose value is missing, ends empty as well.
    MailTags tags{"cat", "kw", "mkw", "notes", "1"};
    EXPECT_TRUE(stripPlist(text, &tags));
    EXPECT_EQ(text, message);
    EXPECT_EQ(tags.tagKeywords, "red");
    EXPECT_EQ(tags.tagPriority, "");
    EXPECT_EQ(tags.tagCategory, "");

    // Behind a whole list that the body quotes, the truncated one that ends the text is the framing.
    const QByteArray quoting = "Subject: x\n\n" + plist("\t<key>mailTagsPriority</key>\n\t<integer>9</integer>\n") +
                               "more body\n";
    // The body quotes a whole list and the truncated one ends the text; the cut goes only to the
    // truncated list's "<?xml", keeping the quoted list as body.
    text = "40\n" + quoting + truncated;
    EXPECT_TRUE(stripPlist(text, &tags));
    EXPECT_EQ(text, quoting);
    EXPECT_EQ(tags.tagPriority, "");
}

// What the exports give out of a stored raw source: the message of one that came from Mail's own file, with
// its length line first, without the framing; any other whole, as stored.
TEST(MailFraming, ExportedMessageLosesTheFramingOfMailsOwnFilesOnly)
{
    // Only stored text that starts with a length line counts as Mail's own file, so an .eml ending
    // in a property list or starting with digits is given out unchanged.
    const QByteArray message = "From: a@example.com\nSubject: hi\n\nbody line\n";
    struct Case { const char* name; QByteArray stored; QByteArray want; };
    const Case cases[] = {
        {"emlx", "40\n" + message + kTagsPlist, message},
        {"emlx with a padded length line", "40        \n" + message + kTagsPlist, message},
        {"emlx with a quoted From header", "40\n>>From x\n" + message + kTagsPlist, "Return-path: x\n" + message},
        {"eml ending in a property list", message + kTagsPlist, message + kTagsPlist},
        {"eml starting with a blank", " " + message, " " + message},
        {"eml with a quoted From header", ">>From x\n" + message, ">>From x\n" + message},
        {"digits that are no length line", "2024 notes\n" + message, "2024 notes\n" + message},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        // hasMailStoreFraming must be true exactly when the exported bytes differ from what was
        // stored.
        EXPECT_EQ(hasMailStoreFraming(c.stored), c.want != c.stored) << c.name;
        QByteArray scratch;
        // exportedMessage is handed a scratch buffer and its result is compared as plain bytes.
        EXPECT_EQ(exportedMessage(c.stored, scratch).toByteArray(), c.want) << c.name;
    }
}

TEST(MailFraming, StripResetsEveryTagFieldOnlyWhenItCutsAPlist)
{
    // Every field filled, so the test can tell a reset field from an untouched one.
    const MailTags before{"cat", "kw", "mkw", "notes", "1"};

    MailTags tags = before;
    // The list sets only the priority; after the cut the other four fields are empty, not left as
    // they were.
    QByteArray text = "1\nSubject: x\n\nbody\n" + plist("\t<key>mailTagsPriority</key>\n\t<integer>5</integer>\n");
    ASSERT_TRUE(stripPlist(text, &tags));
    EXPECT_EQ(tags.tagPriority, "5");
    EXPECT_TRUE(tags.tagCategory.isEmpty());
    EXPECT_TRUE(tags.tagKeywords.isEmpty());
    EXPECT_TRUE(tags.mailTagsKeywords.isEmpty());
    EXPECT_TRUE(tags.tagNotes.isEmpty());

    // No length line and no list: nothing is cut and no field changes.
    tags = before;
    text = "Subject: x\n\nbody\n";
    ASSERT_FALSE(stripPlist(text, &tags));
    EXPECT_EQ(tags.tagCategory, "cat");
    EXPECT_EQ(tags.tagPriority, "1");

    // A cut still happens with a null tag pointer.
    text = "1\nSubject: x\n\nbody\n" + kTagsPlist;
    EXPECT_TRUE(stripPlist(text, nullptr));
    EXPECT_EQ(text, "Subject: x\n\nbody\n");
}

// Keyword arrays put a space before each string (" red blue") and fill both keyword fields; the
// project goes to the category; the annotation goes to the notes, with its line breaks dropped;
// values are taken raw, entities and spaces included.
TEST(MailFraming, FindTagsReadsEachValueForm)
{
    struct Case { const char* name; QByteArray keys; MailTags want; };
    const Case cases[] = {
        {"keyword array gets a leading space",
         "<key>mailTagsKeyWords</key>\n<array>\n<string>red</string>\n<string>blue</string>\n</array>\n",
         {"", " red blue", " red blue", "", ""}},
        {"keyword string", "<key>mailTagsKeyWords</key>\n<string>red blue</string>\n",
         {"", "red blue", "red blue", "", ""}},
        {"project string", "<key>mailTagsProject</key>\n\t<string>Work</string>\n", {"Work", "", "", "", ""}},
        {"project array", "<key>mailTagsProject</key>\n<array>\n<string>A</string>\n<string>B</string>\n</array>\n",
         {" A B", "", "", "", ""}},
        {"annotation on one line", "<key>mailTagsAnnotation</key>\n<string>call back</string>\n",
         {"", "", "", "call back", ""}},
        {"annotation over lines loses its line breaks",
         "<key>mailTagsAnnotation</key>\n<string>first part\nsecond\nend</string>\n<key>mailTagsPriority</key>\n"
         "<integer>2</integer>\n",
         {"", "", "", "first partsecondend", "2"}},
        {"priority", "<key>mailTagsPriority</key>\n<integer>4</integer>\n", {"", "", "", "", "4"}},
        {"raw text: entities and white space kept",
         "<key>mailTagsAnnotation</key>\n<string> Tom &amp; Jerry </string>\n", {"", "", "", " Tom &amp; Jerry ", ""}},
        {"8-bit value", "<key>mailTagsProject</key>\n<string>\xc3\xa9t\xc3\xa9</string>\n",
         {QString::fromUtf8("\xc3\xa9t\xc3\xa9"), "", "", "", ""}},
        {"array ends at a string without its end tag",
         "<key>mailTagsKeyWords</key>\n<array>\n<string>a</string>\n<string>broken\n<string>c</string>\n</array>\n",
         {"", " a", " a", "", ""}},
        {"array passes over other lines",
         "<key>mailTagsKeyWords</key>\n<array>\n<!-- x -->\n<string>a</string>\n\n<string>b</string>\n</array>\n",
         {"", " a b", " a b", "", ""}},
    };
    // Fields that a case's keys do not name must stay empty from the default.
    for (const auto& c : cases) {
        MailTags tags;
        findTags(plist(c.keys), tags);
        EXPECT_EQ(tags.tagCategory, c.want.tagCategory) << c.name;
        EXPECT_EQ(tags.tagKeywords, c.want.tagKeywords) << c.name;
        EXPECT_EQ(tags.mailTagsKeywords, c.want.mailTagsKeywords) << c.name;
        EXPECT_EQ(tags.tagNotes, c.want.tagNotes) << c.name;
        EXPECT_EQ(tags.tagPriority, c.want.tagPriority) << c.name;
    }
}

// Malformed values leave their field as it was and never read past the last line.
TEST(MailFraming, FindTagsIgnoresMalformedValues)
{
    // Each of these inputs is malformed for the key it names, or ends before that key's value.
    struct Case { const char* name; QByteArray plist; };
    const Case cases[] = {
        {"key on the last line", "<key>mailTagsPriority</key>"},
        {"key on the last line of many", "<dict>\n<key>mailTagsAnnotation</key>"},
        {"string that never closes", "<key>mailTagsAnnotation</key>\n<string>open\nand on\n"},
        {"end tag without start tag", "<key>mailTagsAnnotation</key>\n</string>\n"},
        {"start tag after end tag", "<key>mailTagsKeyWords</key>\n</string><string>\n"},
        {"project over lines", "<key>mailTagsProject</key>\n<string>one\ntwo</string>\n"},
        {"priority not an integer", "<key>mailTagsPriority</key>\n<string>5</string>\n"},
        {"priority without start tag", "<key>mailTagsPriority</key>\n5</integer>\n"},
        {"empty", ""},
    };
    const MailTags before{"cat", "kw", "mkw", "notes", "1"};
    // Every case starts from the same filled tags and must leave all five fields unchanged.
    for (const auto& c : cases) {
        MailTags tags = before;
        findTags(c.plist, tags);
        EXPECT_EQ(tags.tagCategory, before.tagCategory) << c.name;
        EXPECT_EQ(tags.tagKeywords, before.tagKeywords) << c.name;
        EXPECT_EQ(tags.mailTagsKeywords, before.mailTagsKeywords) << c.name;
        EXPECT_EQ(tags.tagNotes, before.tagNotes) << c.name;
        EXPECT_EQ(tags.tagPriority, before.tagPriority) << c.name;
    }

    // An array that never closes takes its strings up to the last line and stops there.
    MailTags tags;
    // The array has no closing tag and its last string ends the input; both strings are still
    // taken, " a b".
    findTags("<key>mailTagsProject</key>\n<array>\n<string>a</string>\n<string>b</string>", tags);
    EXPECT_EQ(tags.tagCategory, " a b");

    // A property list that ends right after the priority key leaves the priority empty.
    QByteArray text = "1\nSubject: x\n\nb\n" + kHead + "<key>mailTagsPriority</key>\n</dict></plist>";
    // The priority starts as 7; the cut resets it, and the missing value leaves it empty.
    MailTags stripped{"", "", "", "", "7"};
    ASSERT_TRUE(stripPlist(text, &stripped));
    EXPECT_TRUE(stripped.tagPriority.isEmpty());
}
