#include "archiving/MboxReader.h"

#include "TestHome.h"

#include <gtest/gtest.h>

#include <span>

namespace {

struct Read {
    QByteArray text;
    qsizetype delimiterLength;
};

// Every piece the reader answers for one delimiter until it reports its end.
std::vector<Read> readAll(MboxReader& reader, QByteArrayView delimiter, MboxReader::Match match,
                          MboxReader::LineTest lineTest = nullptr)
{
    std::vector<Read> pieces;
    while (!reader.atEnd()) {
        const MboxReader::Piece p = reader.readUntil(delimiter, match, lineTest);
        pieces.push_back({p.text.toByteArray(), p.delimiterLength});
        if (pieces.size() > 1000) break;  // a reader that never ends must fail the test, not hang it
    }
    return pieces;
}

// Small blocks cut delimiters and line ends at every possible place; the default block reads at once.
const qsizetype kBlockSizes[] = {16, 17, 19, 23, 64, qsizetype(1) << 20};

struct Case { QByteArray content; std::vector<Read> want; };

// Each file read with every block size gives the pieces wanted.
void expectPieces(std::span<const Case> cases, QByteArrayView delimiter, MboxReader::Match match,
                  MboxReader::LineTest lineTest = nullptr)
{
    TestHome home;
    for (const Case& c : cases) {
        const QString path = home.write("reader.txt", c.content);
        for (qsizetype block : kBlockSizes) {
            MboxReader reader(block);
            ASSERT_TRUE(reader.setSourceFile(path));
            const auto got = readAll(reader, delimiter, match, lineTest);
            ASSERT_EQ(got.size(), c.want.size()) << c.content.left(60).toStdString() << " block " << block;
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].text, c.want[i].text) << "block " << block << " piece " << i;
                EXPECT_EQ(got[i].delimiterLength, c.want[i].delimiterLength) << "block " << block << " piece " << i;
            }
        }
    }
}

}  // namespace

TEST(MboxReader, AnswersTextUpToAndIncludingEachDelimiterThenTheRest)
{
    const Case cases[] = {
        {"one--two--three", {{"one--", 2}, {"two--", 2}, {"three", 0}}},
        {"no delimiter here at all, just one long run of text",
         {{"no delimiter here at all, just one long run of text", 0}}},
        {"ends with it--", {{"ends with it--", 2}}},
        {"--starts with it", {{"--", 2}, {"starts with it", 0}}},
        {QByteArray("x\0y\xff\x80z--\xe9", 9), {{QByteArray("x\0y\xff\x80z--", 8), 2}, {"\xe9", 0}}},
    };
    expectPieces(cases, "--", MboxReader::Match::Anywhere);
    const Case longer[] = {{"a<SEP>b<SE<SEP>c<SEP", {{"a<SEP>", 5}, {"b<SE<SEP>", 5}, {"c<SEP", 0}}}};
    expectPieces(longer, "<SEP>", MboxReader::Match::Anywhere);
}

TEST(MboxReader, LineStartDelimiterCountsOnlyAfterALineEndAndTakesThatLineEnd)
{
    const Case cases[] = {
        {"From a\nbody\nFrom b\nmore\n", {{"From a\nbody\nFrom ", 6}, {"b\nmore\n", 0}}},
        {"From a\r\nbody\r\nFrom b\r\n", {{"From a\r\nbody\r\nFrom ", 7}, {"b\r\n", 0}}},
        {"From a\rbody\rFrom b\r", {{"From a\rbody\rFrom ", 6}, {"b\r", 0}}},
        // Mid-line occurrences, including one right after the previous delimiter, do not count.
        {"x From y\n>From z\nFrom From w\nFrom ", {{"x From y\n>From z\nFrom ", 6}, {"From w\nFrom ", 6}}},
        {"\nFrom a", {{"\nFrom ", 6}, {"a", 0}}},
        {"\r\rFrom a", {{"\r\rFrom ", 6}, {"a", 0}}},
        {"", {}},
    };
    expectPieces(cases, "From ", MboxReader::Match::AtLineStart);
}

// With a line test, a delimiter at a line start counts only when the line it starts passes: whatever the
// blocks cut, and also when that line is the last of the file and has no line end.
TEST(MboxReader, LineTestDecidesWhichLineStartCounts)
{
    const MboxReader::LineTest endsWithOk = [](QByteArrayView line, QByteArrayView) { return line.endsWith("ok"); };
    const Case cases[] = {
        {"From 1 ok\nbody\nFrom no\nFrom 2 ok\nlast", {{"From 1 ok\nbody\nFrom no\nFrom ", 6}, {"2 ok\nlast", 0}}},
        {"a\r\nFrom not\r\nFrom ok\r\nb", {{"a\r\nFrom not\r\nFrom ", 7}, {"ok\r\nb", 0}}},
        {"a\rFrom no\rFrom ok\rb", {{"a\rFrom no\rFrom ", 6}, {"ok\rb", 0}}},
        {"x\nFrom no\nFrom ok", {{"x\nFrom no\nFrom ", 6}, {"ok", 0}}},
        {"x\nFrom no\nFrom okay\n", {{"x\nFrom no\nFrom okay\n", 0}}},
        // A line too long to be what the test looks for is not looked at.
        {"x\nFrom " + QByteArray(MboxReader::kMaxTestedLine, 'y') + "ok\nz",
         {{"x\nFrom " + QByteArray(MboxReader::kMaxTestedLine, 'y') + "ok\nz", 0}}},
    };
    expectPieces(cases, "From ", MboxReader::Match::AtLineStart, endsWithOk);
}

// After an empty line only: the delimiter's line end must follow another line end, or be the file's first byte.
// The line test sees the line after the delimiter's as well, whatever the blocks cut.
TEST(MboxReader, AfterAnEmptyLineTheNextLineJoinsTheTest)
{
    const MboxReader::LineTest nextIsField = [](QByteArrayView, QByteArrayView next) { return next.startsWith("X:"); };
    const Case cases[] = {
        {"a\nFrom 1\nX: y\n\nFrom 2\nX: z\n", {{"a\nFrom 1\nX: y\n\nFrom ", 6}, {"2\nX: z\n", 0}}},
        {"a\r\n\r\nFrom 1\r\nX:\r\n", {{"a\r\n\r\nFrom ", 7}, {"1\r\nX:\r\n", 0}}},
        {"a\r\rFrom 1\rX:", {{"a\r\rFrom ", 6}, {"1\rX:", 0}}},
        {"\nFrom 1\nX:", {{"\nFrom ", 6}, {"1\nX:", 0}}},
        {"a\n\nFrom 1\nY: no\n\nFrom 2\n", {{"a\n\nFrom 1\nY: no\n\nFrom 2\n", 0}}},
        {"a\n \nFrom 1\nX:\n", {{"a\n \nFrom 1\nX:\n", 0}}},
        {"a\nb\r\nFrom 1\r\nX:\n", {{"a\nb\r\nFrom 1\r\nX:\n", 0}}},
    };
    expectPieces(cases, "From ", MboxReader::Match::AfterEmptyLine, nextIsField);
}

// A piece put back is answered again; peek looks ahead without moving, take answers what it saw.
TEST(MboxReader, PutBackPeekAndTake)
{
    TestHome home;
    const QString path = home.write("r", "one|two|three and more|four");
    for (qsizetype block : {16, 17, 64}) {
        MboxReader reader(block);
        ASSERT_TRUE(reader.setSourceFile(path));
        EXPECT_EQ(reader.readUntil("|").text.toByteArray(), "one|");
        EXPECT_EQ(reader.readUntil("|").text.toByteArray(), "two|");
        reader.putBack();
        EXPECT_EQ(reader.position(), 4);
        EXPECT_EQ(reader.peek(12).toByteArray(), "two|three an");
        EXPECT_EQ(reader.peek(100).toByteArray(), "two|three and more|four");
        EXPECT_EQ(reader.take(9).text.toByteArray(), "two|three");
        EXPECT_EQ(reader.readUntil("|").text.toByteArray(), " and more|");
        reader.putBack();
        reader.putBack();  // only once
        EXPECT_EQ(reader.readUntil("|").text.toByteArray(), " and more|");
        EXPECT_EQ(reader.readUntil("|").text.toByteArray(), "four");
        EXPECT_TRUE(reader.atEnd());
    }
}

TEST(MboxReader, PieceLongerThanManyBlocksIsAnsweredWholeAndLaterPiecesFollow)
{
    TestHome home;
    QByteArray big(100000, 'a');
    for (qsizetype i = 0; i < big.size(); i += 97) big[i] = '\n';
    const QString path = home.write("big.txt", big + "\nFrom small\nFrom last");
    MboxReader reader(64);
    ASSERT_TRUE(reader.setSourceFile(path));
    EXPECT_EQ(reader.readUntil("From ", MboxReader::Match::AtLineStart).text.toByteArray(), big + "\nFrom ");
    EXPECT_EQ(reader.readUntil("From ", MboxReader::Match::AtLineStart).text.toByteArray(), "small\nFrom ");
    EXPECT_EQ(reader.readUntil("From ", MboxReader::Match::AtLineStart).text.toByteArray(), "last");
    EXPECT_TRUE(reader.atEnd());
}

// Memory follows the longest piece, never the file: a long file of short pieces keeps two blocks, and the
// buffer shrinks back once a long piece has been handed out.
TEST(MboxReader, BufferFollowsTheLongestPieceNotTheFile)
{
    TestHome home;
    QByteArray manyShort;
    for (int i = 0; i < 20000; ++i) manyShort += "From x\nshort message " + QByteArray::number(i) + "\n";
    MboxReader reader(1024);
    ASSERT_TRUE(reader.setSourceFile(home.write("short.mbox", manyShort)));
    int pieces = 0;
    while (!reader.atEnd()) {
        reader.readUntil("From ", MboxReader::Match::AtLineStart);
        ++pieces;
        EXPECT_LE(reader.bufferCapacity(), 2048);
    }
    EXPECT_EQ(pieces, 20000);

    const QByteArray longPiece(200000, 'y');
    ASSERT_TRUE(reader.setSourceFile(home.write("long.mbox", "From a\n" + longPiece + "\n" + manyShort)));
    EXPECT_EQ(reader.readUntil("From ", MboxReader::Match::AtLineStart).text.size(), longPiece.size() + 13);
    EXPECT_GE(reader.bufferCapacity(), longPiece.size());
    while (!reader.atEnd()) reader.readUntil("From ", MboxReader::Match::AtLineStart);
    EXPECT_LE(reader.bufferCapacity(), 2048);
}

// A piece whose end does not come within the bound is never held: it is let go as it is read and answered in
// parts of about the bound each, the last ending at its delimiter; the pieces after it come whole.
TEST(MboxReader, PieceLongerThanTheBoundIsLetGoInPartsWhileMemoryStaysBounded)
{
    TestHome home;
    const QByteArray longPiece = "b\n" + QByteArray(10000, 'x') + "\nFrom ";
    const QString path = home.write("long.mbox", "From a\nshort\nFrom " + longPiece + "c\nlast");
    const qsizetype bound = 1000;
    for (qsizetype block : {16, 17, 64, 300}) {
        SCOPED_TRACE(block);
        MboxReader reader(block, bound);
        ASSERT_TRUE(reader.setSourceFile(path));
        EXPECT_EQ(reader.readUntil("From ", MboxReader::Match::AtLineStart).text.toByteArray(), "From a\nshort\nFrom ");
        EXPECT_EQ(reader.position(), 18);
        qint64 dropped = 0;
        int parts = 0;
        for (bool more = true; more && parts < 100; ++parts) {
            const MboxReader::Piece part = reader.readUntil("From ", MboxReader::Match::AtLineStart);
            EXPECT_TRUE(part.text.isEmpty());
            EXPECT_GT(part.dropped, 0);
            EXPECT_LE(part.dropped, bound + block);
            EXPECT_LE(reader.bufferCapacity(), bound + block);
            EXPECT_EQ(reader.droppingPiece(), part.more);
            dropped += part.dropped;
            more = part.more;
        }
        EXPECT_EQ(dropped, longPiece.size());
        EXPECT_GE(parts, 9);
        EXPECT_EQ(reader.position(), 18 + longPiece.size());
        EXPECT_EQ(reader.readUntil("From ", MboxReader::Match::AtLineStart).text.toByteArray(), "c\nlast");
        EXPECT_TRUE(reader.atEnd());
    }
}

TEST(MboxReader, EmptyAndMissingFilesAreAtTheirEndAtOnce)
{
    TestHome home;
    MboxReader reader;
    ASSERT_TRUE(reader.setSourceFile(home.write("empty", "")));
    EXPECT_TRUE(reader.atEnd());
    EXPECT_TRUE(reader.readUntil("From ").text.isEmpty());

    EXPECT_FALSE(reader.setSourceFile(home.file("missing")));
    EXPECT_TRUE(reader.atEnd());
    EXPECT_TRUE(reader.readUntil("From ").text.isEmpty());
    EXPECT_FALSE(reader.readFailed());
}

TEST(MboxReader, ResetStartsAgainAtTheBeginning)
{
    TestHome home;
    MboxReader reader(16);
    ASSERT_TRUE(reader.setSourceFile(home.write("r", "alpha|beta|gamma|delta")));
    EXPECT_EQ(reader.readUntil("|").text.toByteArray(), "alpha|");
    EXPECT_EQ(reader.readUntil("|").text.toByteArray(), "beta|");
    reader.reset();
    EXPECT_EQ(reader.readUntil("|").text.toByteArray(), "alpha|");
    while (!reader.atEnd()) reader.readUntil("|");
    reader.reset();
    EXPECT_FALSE(reader.atEnd());
    EXPECT_EQ(reader.readUntil("|").text.toByteArray(), "alpha|");
}
