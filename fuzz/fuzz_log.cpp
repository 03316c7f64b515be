// Fuzz target: a whole run of one program from memory. The first input byte
// chooses the options; the rest is one or more delivery logs separated by
// LOG_SEPARATOR, read frame by frame into the writer that the target links.
// With FUZZ_CHECK_XML the report is parsed back, and a report that is not
// well-formed XML aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "devu_driver.h"
#include "devu_frames.h"
#include "devu_writer.h"
#include "un_pickle.h"

#ifdef FUZZ_CHECK_XML
#include <libxml/parser.h>
#endif

static const char LOG_SEPARATOR[] = "@@next@@";
// Output versions that bits 5 to 7 of the option byte choose.
static const int OUTPUT_VERSIONS[8] = {2, 1, 0, 3, 4, -1, 7, 2};

static void options_from(uint8_t b, int *opts) {
    opts[OPT_SHOW_BOUNCE] = (b & 1) ? 0 : 1;
    opts[OPT_SHOW_DELV] = (b & 2) ? 0 : 1;
    opts[OPT_VERBOSE] = (b >> 2) & 1;
    opts[OPT_MSOFT] = (b >> 3) & 1;
    opts[OPT_BACK_COMPAT] = (b >> 4) & 1;
    opts[OPT_OUTPUT_VERSION] = OUTPUT_VERSIONS[b >> 5];
}

// Every log of the input in turn, as the driver's file loop reads them.
static void read_logs(const char *p, size_t n) {
    const size_t sep = sizeof LOG_SEPARATOR - 1;
    for (;;) {
        const char *cut = (const char *)memmem(p, n, LOG_SEPARATOR, sep);
        size_t len = cut ? (size_t)(cut - p) : n;
        std::istringstream in(std::string(p, len), std::ios::in | std::ios::binary);
        while (read_log_record(in))
            ;
        if (!cut)
            return;
        p = cut + sep;
        n -= len + sep;
    }
}

#ifdef FUZZ_CHECK_XML
static void ignore_xml_error(void *, const char *, ...) {}

static void check_xml(const char *text, size_t len) {
    xmlDocPtr doc =
        xmlReadMemory(text, (int)len, "report.xml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
        const xmlError *e = xmlGetLastError();
        fprintf(stdout, "report is not well-formed XML: line %d: %s\n", e ? e->line : 0,
                e && e->message ? e->message : "?");
        fflush(stdout);
        abort();
    }
    xmlFreeDoc(doc);
}
#endif

// Bytes of the payload buffer that the last input may have written.
static size_t g_dirty = DATA_BUFFER_SIZE;

// The library as init_devu_library leaves it in a new process. Clearing only
// what the last input wrote keeps a run from paying for the whole buffer.
static void fresh_library(size_t size) {
    init_record_templates();
    stk_init_library();
    memset(data_buffer, 0, g_dirty);
    g_dirty = size < (size_t)DATA_BUFFER_SIZE ? size : (size_t)DATA_BUFFER_SIZE;
    data_buffer_len = 0;
    data_buffer_read_pos = 0;
}

// The entry points that libFuzzer calls.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// The dumps write many small pieces; buffered, they cost no system call each.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
    init_devu_library();
#ifdef FUZZ_CHECK_XML
    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, ignore_xml_error);
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    int opts[OPT_COUNT];
    options_from(data[0], opts);

#ifdef FUZZ_CHECK_XML
    char *report = nullptr;
    size_t report_len = 0;
    outfile = open_memstream(&report, &report_len);
#else
    outfile = fopen("/dev/null", "w");
#endif
    // A run starts from the state a new process has.
    file_version = 0;
    LIBRARY_RECORD_VERSION = 1;

    start_report(opts);
    fresh_library(size);
    connect_hooks(opts);
    read_logs((const char *)data + 1, size - 1);
    end_report();
    out_flush();  // as the driver does after end_report
    stk_cleanup();
    fclose(outfile);
    outfile = nullptr;
#ifdef FUZZ_CHECK_XML
    check_xml(report, report_len);
    free(report);
#endif
    return 0;
}
