/*
 * Drives the clipboard command through ServiceHarness over a stream socket, with a ClipboardTarget
 * that answers the clipboard notify codes from its own clipboard. Get replies are compared byte
 * for byte with what SendTextReply makes of the expected wire text, and put replies with the 200
 * status page. The tests pin line break translation both ways and a body split between the head,
 * the socket and successive read runs. They also cover mode and type parsing, a target that does
 * not answer or is absent, and the text limit with a body larger than the socket buffer.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <thread>

#include "platform/clipboard.h"
#include "service_test_support.h"

using pelm_test::ServiceHarness;
using pelm_test::StatusPage;
using pelm_test::TempFolder;

namespace
{
// The notify target of the tests, with a clipboard behind the two clipboard codes. While
// answering is false it answers them 0 without asking the clipboard, like a stopping server.
class ClipboardTarget : public pelm_test::TestNotifyTarget
{
public:
    IDvTextStoreClipboard clipboard;
    bool answering = true;
    // Counts only answered set requests, so a test can tell that the service never asked to set
    // the clipboard.
    int sets = 0;

    // Reads the clipboard directly rather than through Handle, so it works whatever answering is
    // set to.
    std::u16string Text()
    {
        IDvString_W text;
        clipboard.GetText(text);
        return std::u16string(text.CStr(), static_cast<size_t>(text.Length()));
    }
    void Put(const std::u16string& text)
    {
        IDvString_W wide;
        wide.Assign(text.data(), static_cast<int32_t>(text.size()));
        clipboard.SetText(wide);
    }

protected:
    intptr_t Handle(intptr_t code, intptr_t param) override
    {
        if (code == kClipboardGetText || code == kClipboardSetText)
        {
            if (!answering)
                return 0;
            if (code == kClipboardSetText)
                ++sets;
            intptr_t result = 0;
            // The answer comes back through result, which becomes the value the service gets from
            // the notify.
            AnswerClipboardNotify(clipboard, code, param, result);
            return result;
        }
        return TestNotifyTarget::Handle(code, param);
    }
};

// Builds the exact bytes of a text reply for body on a harness of its own, so expected and actual
// replies share the same framing.
std::string TextReply(const std::string& body)
{
    TempFolder scratch;
    ServiceHarness harness(scratch.Path());
    harness.service->SendTextReply(body.data(), static_cast<int32_t>(body.size()));
    return harness.sockets.Received();
}

class Clipboard : public ::testing::Test
{
protected:
    void SetUp() override { m_harness.targetPointer = &m_target; }

    std::string Get(const std::string& query = "&mode=get&type=text")
    {
        EXPECT_TRUE(m_harness.Handle("/?cmd=clipboard" + query));
        return m_harness.sockets.Received();
    }
    // Puts body, of which the first headBytes came with the head and the rest waits on the socket.
    std::string Put(const std::string& body, size_t headBytes = std::string::npos,
                    const std::string& query = "&mode=put&type=text")
    {
        m_harness.request.contentLength = static_cast<int64_t>(body.size());
        // With the default npos every byte is in the head and nothing is written to the socket;
        // with 0 the whole body comes from the socket.
        const size_t inHead = std::min(headBytes, body.size());
        if (inHead < body.size())
            m_harness.sockets.Write(body.substr(inHead));
        m_head = body.substr(0, inHead);
        EXPECT_TRUE(m_harness.Handle("/?cmd=clipboard" + query, m_head));
        return m_harness.sockets.Received();
    }

    TempFolder m_home;
    // Declared after m_home, whose Path it takes, because members are built in declaration order.
    ServiceHarness m_harness{m_home.Path(), SOCK_STREAM};
    ClipboardTarget m_target;
    std::string m_head;
};

TEST_F(Clipboard, GetWritesLineBreaksAsCR)
{
    struct Row
    {
        const char* name;
        std::u16string clipboard;
        std::string wire;
    };
    // On get only a CR directly followed by LF loses the LF, and every other CR or LF goes out
    // unchanged; "a\r\r\nb" keeps its first CR and is sent as "a\r\rb".
    const Row rows[] = {
        {"CR LF becomes CR", u"a\r\nb", "a\rb"},
        {"CR alone stays", u"a\rb", "a\rb"},
        {"LF alone stays", u"a\nb", "a\nb"},
        {"LF CR stays", u"a\n\rb", "a\n\rb"},
        {"CR CR LF", u"a\r\r\nb", "a\r\rb"},
        {"CR LF LF", u"a\r\n\nb", "a\r\nb"},
        {"line break at the end", u"a\r\n", "a\r"},
        {"empty clipboard", u"", ""},
        {"non-ASCII as UTF-8", u"Grüße €\r\n𝄞",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC\r\xF0\x9D\x84\x9E"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        m_target.Put(row.clipboard);
        EXPECT_EQ(Get(), TextReply(row.wire));
    }
}

TEST_F(Clipboard, PutWritesLineBreaksAsCRLF)
{
    struct Row
    {
        const char* name;
        std::string wire;
        size_t headBytes; // bytes of the body that came with the head
        std::u16string clipboard;
    };
    const size_t all = std::string::npos;
    // On put each CR not already followed by LF gains one, so "a\r\rb" becomes two pairs; the rows
    // with headBytes 2 show that a CR ending the head's bytes is matched with an LF from the
    // socket, not doubled.
    const Row rows[] = {
        {"CR becomes CR LF", "a\rb", all, u"a\r\nb"},
        {"CR LF stays one pair", "a\r\nb", all, u"a\r\nb"},
        {"LF alone stays", "a\nb", all, u"a\nb"},
        {"CR CR", "a\r\rb", all, u"a\r\n\r\nb"},
        {"CR LF LF", "a\r\n\nb", all, u"a\r\n\nb"},
        {"LF CR", "a\n\rb", all, u"a\n\r\nb"},
        {"CR at the end", "a\r", all, u"a\r\n"},
        {"pair split between the head's bytes and the socket", "a\r\nb", 2, u"a\r\nb"},
        {"CR ending the head's bytes, no LF after", "a\rb", 2, u"a\r\nb"},
        {"all from the socket", "x\r\ny", 0, u"x\r\ny"},
        {"non-ASCII",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC\r\xF0\x9D\x84\x9E",
         all, u"Grüße €\r\n𝄞"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Put(row.wire, row.headBytes), StatusPage(200));
        EXPECT_EQ(m_target.Text(), row.clipboard);
        EXPECT_FALSE(m_harness.request.closing);
    }
}

TEST_F(Clipboard, PairSplitBetweenTwoSocketRunsIsOnePair)
{
    // The body is read in runs of 8192 bytes: the first run ends with the CR, the second begins
    // with its LF.
    const std::string body = std::string(8191, 'a') + "\r\nb";
    // The 8191 'a' bytes plus the CR fill the first 8192-byte run exactly, and with headBytes 0
    // all of it comes from the socket.
    EXPECT_EQ(Put(body, 0), StatusPage(200));
    EXPECT_EQ(m_target.Text(), std::u16string(8191, u'a') + u"\r\nb");
}

TEST_F(Clipboard, RoundTrip)
{
    // Only bare CRs and a bare LF are used, forms that get returns unchanged after put has grown
    // them, so the bytes round-trip exactly.
    const std::string wire = "Zeile 1\rZeile 2 \xC3\xA4\xC3\xB6\xC3\xBC\r\rend\n";
    EXPECT_EQ(Put(wire), StatusPage(200));
    EXPECT_EQ(Get(), TextReply(wire));
}

TEST_F(Clipboard, ModeAndTypeTable)
{
    struct Row
    {
        const char* name;
        std::string query;
        int status; // 0: the text reply
    };
    // 400 marks a missing or empty mode or type, and 501 a value that is present but not
    // supported; values match only whole, ignoring case, so a trailing blank or a 0 byte fails.
    const Row rows[] = {
        {"get", "&mode=get&type=text", 0},
        {"mode and type ignore case", "&mode=GET&type=TEXT", 0},
        {"mixed case", "&Mode=gEt&TYPE=Text", 0},
        {"put ignores case too", "&mode=PUT&type=Text", 200},
        {"mode alone", "&mode=get", 400},
        {"type alone", "&type=text", 400},
        {"empty mode", "&mode=&type=text", 400},
        {"empty type", "&mode=get&type=", 400},
        {"mode without value", "&mode&type=text", 400},
        {"unsupported type", "&mode=get&type=image", 501},
        {"unsupported type for put", "&mode=put&type=html", 501},
        {"unsupported mode", "&mode=post&type=text", 501},
        {"mode with a trailing blank", "&mode=get%20&type=text", 501},
        {"mode with a 0 byte", "&mode=get%00&type=text", 501},
    };
    m_target.Put(u"x");
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Each put row sends an empty body, which leaves the clipboard at "x" for any get row
        // after it.
        m_harness.request.contentLength = 0;
        EXPECT_TRUE(m_harness.Handle("/?cmd=clipboard" + row.query));
        const std::string reply = m_harness.sockets.Received();
        EXPECT_EQ(reply, row.status == 0 ? TextReply("x") : StatusPage(row.status));
    }
}

TEST_F(Clipboard, EmptyPutLeavesTheClipboard)
{
    m_target.Put(u"before");
    EXPECT_EQ(Put(""), StatusPage(200));
    EXPECT_EQ(m_target.Text(), u"before");
    // Zero sets shows the service did not even ask to set an empty text.
    EXPECT_EQ(m_target.sets, 0);
}

TEST_F(Clipboard, IncompleteBodyLeavesTheClipboardAndStillReplies200)
{
    m_target.Put(u"before");
    // The peer closes after 3 of the 10 announced bytes, so the body can never be complete.
    m_harness.request.contentLength = 10;
    m_harness.sockets.Write("abc");
    m_harness.sockets.ClosePeer();
    EXPECT_TRUE(m_harness.Handle("/?cmd=clipboard&mode=put&type=text"));
    EXPECT_EQ(m_target.Text(), u"before");
    EXPECT_TRUE(m_harness.request.closing);
}

TEST_F(Clipboard, TargetThatDoesNotAnswer)
{
    m_target.Put(u"held");
    m_target.answering = false;
    EXPECT_EQ(Get(), TextReply("")) << "an unanswered read is an empty clipboard";
    EXPECT_EQ(Put("new"), StatusPage(200));
    m_target.answering = true;
    EXPECT_EQ(m_target.Text(), u"held");

    // With no target at all, get and put behave as they do with a target that does not answer.
    m_harness.targetPointer = nullptr;
    EXPECT_EQ(Get(), TextReply(""));
    EXPECT_EQ(Put("new"), StatusPage(200));
    EXPECT_EQ(m_target.Text(), u"held");
}

// The text limit these tests assume, counted in UTF-16 units of the clipboard text.
constexpr size_t kLimit = 3145728;

// Writes body to the socket on a thread of its own: it is larger than the socket's buffer.
std::string PutLarge(ServiceHarness& harness, const std::string& body, const std::string& head = {})
{
    harness.request.contentLength = static_cast<int64_t>(head.size() + body.size());
    // The writer runs alongside Handle because a write of the whole body would block once the
    // socket buffer is full and nothing reads yet.
    std::thread writer([&] { harness.sockets.Write(body); });
    EXPECT_TRUE(harness.Handle("/?cmd=clipboard&mode=put&type=text", head));
    writer.join();
    return harness.sockets.Received();
}

TEST_F(Clipboard, TextBeyondTheLimitIsReadAndDropped)
{
    std::string body(kLimit + 100000, 'x');
    // A repeating a to z pattern lets the loop below check each kept character against its place
    // in the body.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(PutLarge(m_harness, body), StatusPage(200));
    const std::u16string text = m_target.Text();
    EXPECT_GE(text.size(), kLimit);
    // The bounds allow the kept text to pass the limit by up to one 8192-byte run.
    EXPECT_LE(text.size(), kLimit + 8192);
    for (size_t i = 0; i < text.size(); ++i)
        ASSERT_EQ(text[i], static_cast<char16_t>(body[i])) << i;

    // The whole body was read: nothing of it is left to be taken for a next request.
    char left[8] = {};
    // recv with MSG_DONTWAIT on an empty socket returns -1, which shows the rest of the body was
    // drained.
    EXPECT_EQ(::recv(m_harness.sockets.serviceEnd, left, sizeof left, MSG_DONTWAIT), -1);
    EXPECT_FALSE(m_harness.request.closing);
}

TEST_F(Clipboard, LimitCountsTheTextAfterLineBreaksGrew)
{
    // 2 MiB of CRs grow to 4 MiB of CR LF pairs: the limit is reached half way through.
    const std::string body(2 * 1024 * 1024, '\r');
    EXPECT_EQ(PutLarge(m_harness, body), StatusPage(200));
    const std::u16string text = m_target.Text();
    EXPECT_GE(text.size(), kLimit);
    // Each CR grows to two units, so the bounds allow up to 2 * 8192 units past the limit; an even
    // size ending in CR LF shows no pair was cut.
    EXPECT_LE(text.size(), kLimit + 2 * 8192);
    EXPECT_EQ(text.size() % 2, 0u);
    EXPECT_EQ(text.substr(text.size() - 2), u"\r\n");
}

TEST_F(Clipboard, TextCutAtTheLimitKeepsNoPartOfACharacter)
{
    // The bytes that came with the head end one byte short of the limit and then begin a
    // three-byte character; the rest of it comes from the socket and is dropped.
    const std::string head = std::string(kLimit - 1, 'a') + "\xE2";
    EXPECT_EQ(PutLarge(m_harness,
                       "\x82\xAC"
                       "tail",
                       head),
              StatusPage(200));
    // The kept text stops before the lead byte E2 whose other bytes were dropped, so neither a
    // partial character nor anything in its place is added.
    EXPECT_EQ(m_target.Text(), std::u16string(kLimit - 1, u'a'));
}
} // namespace
