// In-process tests of the reader: the payload buffer's two callbacks, the
// hand-over and release of records, and the scratch-text helpers.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "devu_decode.h"
#include "devu_frames.h"
#include "devu_text.h"
#include "local_time.h"

namespace {

// Each test starts from a freshly initialised library and ends by putting the record templates and
// both version globals back, so hooks and versions set by one test never reach the next.
class ReaderTest : public testing::Test {
  protected:
    void SetUp() override { init_devu_library(); }
    void TearDown() override {
        init_record_templates();  // no hook of a test outlives it
        // StartRecordTakesTheRecordVersionOfInit changes both of these, so they are restored to 0
        // and 1 here.
        file_version = 0;
        LIBRARY_RECORD_VERSION = 1;
    }
};

// Copies a payload into the shared buffer, sets its length and rewinds the read position. Bytes
// past the new length keep what an earlier payload left, which the line-reader test relies on.
// Nothing checks that the bytes fit the buffer.
void load_payload(const std::string &bytes) {
    memcpy(data_buffer, bytes.data(), bytes.size());
    data_buffer_len = (int)bytes.size();
    data_buffer_read_pos = 0;
}

// Big-endian 32-bit word: word(0x01020304) gives the bytes 01 02 03 04.
std::string word(uint32_t v) { return {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }

// A frame is the two-character type, the payload length, the time word t, a zero word, then the
// payload, so the header takes 14 bytes before the payload starts.
std::string frame(const char *type, const std::string &payload, uint32_t t = 0) {
    return std::string(type, 2) + word((uint32_t)payload.size()) + word(t) + word(0) + payload;
}

// Counts frames until read_log_record first returns false, so a refused frame ends the count.
int read_all(const std::string &log) {
    std::istringstream in(log);
    int frames = 0;
    while (read_log_record(in))
        frames++;
    return frames;
}

// Keeps every byte of the literal except its terminator, so embedded zero bytes such as "K\x00"
// survive where construction from a plain char pointer would stop.
template <size_t N> std::string bytes(const char (&s)[N]) { return std::string(s, N - 1); }

// Protocol 1: START 4, and a DELV of five INTs, a sender, a domain, one
// recipient (5, "abc", 0) and an empty header list.
const std::string START4 = bytes("K\x04.");
// The literal is split after each length escape because a hex escape swallows every following hex
// digit: "\x03dom" would read \x03d as one byte.
const std::string DELV_PAYLOAD = bytes("(K\x01K\x02K\x03K\x04K\x05U\x06senderU\x03"
                                       "dom]((K\x05U\x03"
                                       "abcK\x00te]t.");

// The line reader hands out a pointer into the buffer, terminates the line in place at the newline
// and moves past it. With no newline left, it returns the rest up to the payload end without
// advancing and without writing.
TEST_F(ReaderTest, LineReaderTerminatesInPlaceAndStopsAtThePayloadEnd) {
    load_payload("ab\ncd");
    data_buffer[5] = 'z';  // what an earlier payload left past this one
    int len = -1;
    char *line = data_buffer_read_line(&len);
    EXPECT_EQ(line, data_buffer);
    EXPECT_EQ(len, 2);
    EXPECT_STREQ(line, "ab");
    EXPECT_EQ(data_buffer_read_pos, 3);
    for (int call = 0; call < 2; call++) {  // no newline left: same rest again
        line = data_buffer_read_line(&len);
        EXPECT_EQ(line, data_buffer + 3);
        EXPECT_EQ(len, 2);
        EXPECT_EQ(data_buffer_read_pos, 3);
        EXPECT_EQ(data_buffer[5], 'z');  // not terminated by the reader
    }
    // At exactly the payload end the result is an empty line of length 0, not a null pointer.
    data_buffer_read_pos = 5;
    line = data_buffer_read_line(&len);
    EXPECT_EQ(line, data_buffer + 5);
    EXPECT_EQ(len, 0);
}

// With a payload of 2 bytes, any position past that length, or any negative position, gives null
// and a length of 0 and leaves the position alone. The newlines written after the payload show
// that the reader never looks beyond it.
TEST_F(ReaderTest, LineReaderBeyondThePayloadGivesNone) {
    load_payload("U\x03");
    memcpy(data_buffer + 2, "\n\n\n\n\n\n", 6);
    for (int pos : {3, 6, (int)DATA_BUFFER_SIZE, INT_MAX, -1, INT_MIN}) {
        data_buffer_read_pos = pos;
        int len = -1;
        EXPECT_EQ(data_buffer_read_line(&len), nullptr) << pos;
        EXPECT_EQ(len, 0);
        EXPECT_EQ(data_buffer_read_pos, pos);
    }
    EXPECT_EQ(std::string(data_buffer + 2, 6), "\n\n\n\n\n\n");  // nothing written
}

// The byte reader is bounded by DATA_BUFFER_SIZE, not by the payload length. It serves a request
// only when pos and n are both non-negative and pos + n is at most the buffer size. For example,
// {10, SIZE - 10} ends exactly at the end and is served, while {10, SIZE - 9} is one byte past it
// and is refused.
TEST_F(ReaderTest, ByteReaderIsBoundedByTheBuffer) {
    struct {
        int pos, n;
        bool served;
    } cases[] = {
        {0, 0, true},
        {2, 5, true},  // past the two-byte payload: served from the buffer
        {10, DATA_BUFFER_SIZE - 10, true},
        {10, DATA_BUFFER_SIZE - 9, false},
        {0, INT_MAX, false},
        {DATA_BUFFER_SIZE, 0, true},
        {DATA_BUFFER_SIZE, 1, false},
        {DATA_BUFFER_SIZE + 1, 0, false},
        {0, -1, false},
        {5, INT_MIN, false},
        {-4, 2, false},
    };
    for (const auto &c : cases) {
        load_payload("K\x01");
        data_buffer_read_pos = c.pos;
        int len = -1;
        char *p = data_buffer_read_bytes(c.n, &len);
        if (c.served) {
            EXPECT_EQ(p, data_buffer + c.pos) << c.pos << " " << c.n;
            EXPECT_EQ(len, c.n);
            EXPECT_EQ(data_buffer_read_pos, c.pos + c.n);
        } else {
            EXPECT_EQ(p, nullptr) << c.pos << " " << c.n;
            EXPECT_EQ(len, 0);
            EXPECT_EQ(data_buffer_read_pos, c.pos);
        }
    }
}

// A payload of DATA_BUFFER_SIZE - 1 bytes is the largest that is read, leaving the last buffer
// byte as its terminator. One byte more is refused before anything is copied, so that byte stays
// zero.
TEST_F(ReaderTest, LargestPayloadLeavesTheLastByteZero) {
    // A STRING opcode whose line has no newline runs to the payload's end.
    std::string payload = "S" + std::string(DATA_BUFFER_SIZE - 2, 'a');
    EXPECT_EQ(read_all(frame("<<", payload)), 1);
    EXPECT_EQ(data_buffer[DATA_BUFFER_SIZE - 2], 'a');
    EXPECT_EQ(data_buffer[DATA_BUFFER_SIZE - 1], '\0');
    EXPECT_EQ(read_all(frame("<<", payload + "a")), 0);  // 3,000,000 is refused unread
    EXPECT_EQ(data_buffer[DATA_BUFFER_SIZE - 1], '\0');
}

// Holds the record the hook kept across read_all; the test resets it before reading.
delv_rec_t *g_kept = nullptr;

// Keeps the first record only; the others go back to the reader.
int keep_delv(delv_rec_t *rec) {
    // Returning 0 for every later record hands it back to the reader.
    if (g_kept)
        return 0;
    g_kept = rec;
    return 1;
}

TEST_F(ReaderTest, HookThatReturnsOneKeepsTheRecord) {
    cli_delv_hook = keep_delv;
    g_kept = nullptr;
    // The records after it reuse the reader's memory; the kept one has its own.
    const std::string other = bytes("(K\x09K\x09K\x09K\x09K\x09U\x06otherXU\x03"
                                    "XYZ]((K\x07U\x03"
                                    "uvwK\x02te]t.");
    // One START and three DELV frames. The two later records are decoded into the reader's memory
    // after the first was kept, so the checks below show the kept record does not point into that
    // memory.
    EXPECT_EQ(read_all(frame("<<", START4) + frame("MD", DELV_PAYLOAD, 42) + frame("MD", other, 7) +
                       frame("MD", other, 8)),
              4);
    ASSERT_NE(g_kept, nullptr);
    // The decoded tree is gone; the record's own copies are not.
    EXPECT_EQ(g_kept->log_time, 42u);
    EXPECT_EQ(g_kept->ip, 5u);
    EXPECT_EQ(std::string(g_kept->from.ptr, (size_t)g_kept->from.len), "sender");
    EXPECT_STREQ(g_kept->domain.ptr, "dom");
    ASSERT_EQ(g_kept->n_rcpts, 1);
    EXPECT_EQ(g_kept->rcpts[0].rid, 5);
    EXPECT_EQ(g_kept->rcpts[0].attempt_number, 1);
    EXPECT_STREQ(g_kept->rcpts[0].address.ptr, "abc");
    // An absent field points at the shared NULL_STR, which free_record has to leave alone.
    EXPECT_EQ(g_kept->code.ptr, NULL_STR.ptr);
    // Once the hook has returned 1 the record belongs to the test, so the test releases it.
    free_record(MAGIC_DELV, g_kept);
}

int g_start_result = 0;
start_rec_t *g_start = nullptr;

int start_hook(start_rec_t *rec) {
    g_start = rec;
    return g_start_result;
}

// output_version comes from LIBRARY_RECORD_VERSION as it stood at init_devu_library, so setting it
// to 1 afterwards still yields 2. delivery_log_version comes from the node's ival, 4.
TEST_F(ReaderTest, StartRecordTakesTheRecordVersionOfInit) {
    LIBRARY_RECORD_VERSION = 2;
    file_version = 3;
    init_devu_library();
    EXPECT_EQ(file_version, 3);  // init leaves the log version alone
    EXPECT_EQ(cli_start_hook, nullptr);
    LIBRARY_RECORD_VERSION = 1;  // too late for the template
    cli_start_hook = start_hook;
    _st_data node{};
    node.type = STK_INT;
    node.ival = 4;
    g_start_result = 7;
    // A non-zero hook result is passed through and the record stays with the test, which frees it.
    EXPECT_EQ(_process_start_record(9, 8, &node), 7);  // the hook's result, record kept
    ASSERT_NE(g_start, nullptr);
    EXPECT_EQ(g_start->magic, MAGIC_START);
    EXPECT_EQ(g_start->log_time, 9u);
    EXPECT_EQ(g_start->log_time_ms, 8u);
    EXPECT_EQ(g_start->output_version, 2);
    EXPECT_EQ(g_start->delivery_log_version, 4);
    free_record(MAGIC_START, g_start);
    g_start_result = 0;
    EXPECT_EQ(_process_start_record(9, 8, &node), 0);
}

// Indexed by the MAGIC value; count_hook returns 10 + K, so the result also shows which hook ran.
int g_calls[5];

template <typename T, int K> int count_hook(T *) {
    g_calls[K]++;
    return 10 + K;
}

// With no hooks every type gives 0. Types outside the four magics (0, 5 and -1) give 0 even with
// all hooks installed.
TEST_F(ReaderTest, ClientCalloutPicksTheHookOfTheType) {
    int dummy = 0;
    memset(g_calls, 0, sizeof g_calls);
    for (int type : {0, 5, -1, 1, 2, 3, 4})
        EXPECT_EQ(client_callout(type, &dummy), 0) << "no hooks, type " << type;
    cli_start_hook = count_hook<start_rec_t, MAGIC_START>;
    cli_end_hook = count_hook<end_rec_t, MAGIC_END>;
    cli_delv_hook = count_hook<delv_rec_t, MAGIC_DELV>;
    cli_bounce_hook = count_hook<bounce_rec_t, MAGIC_BOUNCE>;
    for (int type : {0, 5, -1})
        EXPECT_EQ(client_callout(type, &dummy), 0);
    for (int type : {MAGIC_START, MAGIC_END, MAGIC_DELV, MAGIC_BOUNCE}) {
        EXPECT_EQ(client_callout(type, &dummy), 10 + type);
        EXPECT_EQ(g_calls[type], 1);
    }
    EXPECT_EQ(g_calls[0], 0);
}

// A malloc'd, terminated copy paired with its length, so free_record can release it.
str_info_t copy_of(const char *text) {
    size_t n = strlen(text);
    char *p = (char *)malloc(n + 1);
    memcpy(p, text, n + 1);
    return {(int)n, p};
}

// A version-0 BOUNCE as the reader builds it: failure_reason still NULL_STR,
// list entries partly empty. Leaks or bad frees show under the sanitizers.
TEST_F(ReaderTest, FreeRecordReleasesOnlyWhatTheRecordOwns) {
    char *shared = NULL_STR.ptr;
    auto *b = (bounce_rec_t *)calloc(1, sizeof(bounce_rec_t));
    *b = bounce_record;
    b->from = copy_of("from");
    b->failure_code = copy_of("550");
    b->num_errors = 2;
    b->errors = (str_info_t *)calloc(2, sizeof(str_info_t));
    b->errors[0] = copy_of("e");
    b->num_headers = 2;
    b->cust = (cust_info_t *)calloc(2, sizeof(cust_info_t));
    b->cust[0].name = copy_of("n");
    b->n_rcpts = 1;
    b->rcpts = (rcpt_info_t *)calloc(1, sizeof(rcpt_info_t));
    b->rcpts[0].address = copy_of("r");
    free_record(MAGIC_BOUNCE, b);

    auto *d = (delv_rec_t *)calloc(1, sizeof(delv_rec_t));
    *d = delv_record;
    d->reply = copy_of("ok");
    // A non-null array pointer with no entries copied into it.
    d->rcpts = (rcpt_info_t *)calloc(1, 1);  // an empty list with an array
    free_record(MAGIC_DELV, d);
    free_record(MAGIC_END, calloc(1, sizeof(end_rec_t)));
    // A null record returns for every type, 9 included, without reaching the unknown-type stop.
    for (int type : {1, 2, 3, 4, 9})
        free_record(type, nullptr);

    EXPECT_EQ(NULL_STR.ptr, shared);
    EXPECT_EQ(NULL_STR.len, 0);
    EXPECT_EQ(NULL_STR.ptr[0], '\0');
}

TEST_F(ReaderTest, FreeRecordOfAnUnknownTypeStops) {
    // Makes the death-test child re-execute the test binary instead of forking the current process
    // state.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // An unknown type with a non-null record stops the process with a message containing
    // "impossible".
    EXPECT_DEATH(free_record(9, calloc(1, 16)), "impossible");
}

// Distance from a to b in ring steps.
int ring_steps(const char *a, const char *b) {
    long k = (b - a) / PBUF_SIZE;
    return (int)((k % PBUF_COUNT + PBUF_COUNT) % PBUF_COUNT);
}

// Buffers come from a ring and each is cleared when handed out. A buffer therefore keeps its text
// until PBUF_COUNT calls later, when it comes round again.
TEST(ReaderText, ScratchRingHandsOutSixteenBuffersInTurn) {
    char *first = next_pbuf();
    strcpy(first, "kept");
    std::set<char *> seen{first};
    for (int k = 1; k < PBUF_COUNT; k++) {
        char *p = next_pbuf();
        EXPECT_EQ(p[0], '\0');
        EXPECT_EQ(ring_steps(first, p), k);
        seen.insert(p);
        strcpy(p, "other");
    }
    EXPECT_EQ(seen.size(), (size_t)PBUF_COUNT);
    EXPECT_STREQ(first, "kept");  // valid through 15 further buffers
    EXPECT_EQ(next_pbuf(), first);
    EXPECT_EQ(first[0], '\0');

    char *a = next_pbuf();
    const char *t = render_time(0, 0).ptr;
    char *b = next_pbuf();
    // render_time takes two buffers and writes its text into the first, so b lands three steps
    // after a; render_ip takes one.
    EXPECT_EQ(ring_steps(a, t), 1);
    EXPECT_EQ(ring_steps(a, b), 3);  // the pattern took the one between
    const char *ip = render_ip(0).ptr;
    EXPECT_EQ(ring_steps(b, ip), 1);
}

// The milliseconds are usecs / 1000 printed with three digits at least: 999 gives 000, 1000000
// gives 1000, and -1500 gives -1, printed as -01.
TEST(ReaderText, RenderTime) {
    struct {
        const char *tz;
        int64_t secs;
        int usecs;
        const char *text;
    } cases[] = {
        {"UTC", 1077285787, 123456, "Fri Feb 20 14:03:07.123 2004"},
        {"UTC", 1077285787, 0, "Fri Feb 20 14:03:07.000 2004"},
        {"UTC", 1077285787, 999, "Fri Feb 20 14:03:07.000 2004"},
        {"UTC", 1077285787, 1000, "Fri Feb 20 14:03:07.001 2004"},
        {"UTC", 1077285787, 999999, "Fri Feb 20 14:03:07.999 2004"},
        {"UTC", 1077285787, 1000000, "Fri Feb 20 14:03:07.1000 2004"},
        {"UTC", 1077285787, -1500, "Fri Feb 20 14:03:07.-01 2004"},
        {"UTC", 1073174400, 0, "Sun Jan 04 00:00:00.000 2004"},
        // Frame times are unsigned words: past 2^31 is after January 2038.
        {"UTC", 2147483648LL, 0, "Tue Jan 19 03:14:08.000 2038"},
        {"UTC", 4294967295LL, 0, "Sun Feb 07 06:28:15.000 2106"},
        // Injection times are signed: negative is before 1970.
        {"UTC", -1, 0, "Wed Dec 31 23:59:59.000 1969"},
        {"UTC", INT_MIN, 0, "Fri Dec 13 20:45:52.000 1901"},
        {"Europe/Berlin", 1077285787, 5000, "Fri Feb 20 15:03:07.005 2004"},
        {"Europe/Berlin", 1088683200, 0, "Thu Jul 01 14:00:00.000 2004"},
        {"Europe/Berlin", -1, 0, "Thu Jan 01 00:59:59.000 1970"},
        // No calendar date at all: an empty text.
        {"UTC", INT64_MAX, 0, ""},
        {"UTC", INT64_MIN, 0, ""},
    };
    for (const auto &c : cases) {
        setenv("TZ", c.tz, 1);
        // The zone is read once and cached, so every TZ change needs the reset.
        reset_local_time();
        text_t t = render_time(c.secs, c.usecs);
        EXPECT_STREQ(t.ptr, c.text) << c.tz << " " << c.secs;
        EXPECT_EQ(t.len, strlen(c.text));
    }
    // Leaves UTC behind for the tests that follow.
    setenv("TZ", "UTC", 1);
    reset_local_time();
}

// The dotted quad runs from the high byte down: 0xC0A80001 gives 192.168.0.1.
TEST(ReaderText, RenderIp) {
    const struct {
        uint32_t addr;
        const char *text;
    } cases[] = {{0, "0.0.0.0"},
                 {0xFFFFFFFFu, "255.255.255.255"},
                 {0xC0A80001u, "192.168.0.1"},
                 {0x0A010203u, "10.1.2.3"}};
    for (const auto &c : cases) {
        text_t t = render_ip(c.addr);
        EXPECT_STREQ(t.ptr, c.text);
        EXPECT_EQ(t.len, strlen(c.text));
    }
}

}  // namespace
