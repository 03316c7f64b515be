// Decoder and record decoding on typical payloads: the DELV and BOUNCE frames
// of a generated log, each decoded as the frame reader does it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devu_decode.h"
#include "devu_frames.h"
#include "devu_writer.h"

// The writer entry points that the library expects; no report here.
const char *revision = "$Name: BENCH $";
start_hook_t dump_start_record = nullptr;
end_hook_t dump_end_record = nullptr;
delv_hook_t dump_delv_record = nullptr;
bounce_hook_t dump_bounce_record = nullptr;
void start_report(int *) {}
void end_report(void) {}
void usage(const char *) { exit(1); }

struct frame_t {
    char kind;  // 'M' DELV, 'H' BOUNCE
    std::string payload;
};

static std::vector<frame_t> load_frames(char kind) {
    std::ifstream in(BENCH_LOG, std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<frame_t> frames;
    size_t pos = 0;
    while (pos + 14 <= log.size()) {
        const unsigned char *h = (const unsigned char *)log.data() + pos + 2;
        size_t len = (size_t)h[0] << 24 | (size_t)h[1] << 16 | (size_t)h[2] << 8 | h[3];
        if (log[pos] == kind)
            frames.push_back({kind, log.substr(pos + 14, len)});
        pos += 14 + len;
    }
    return frames;
}

// One payload through the decoder: into the payload buffer, parsed, taken,
// optionally decoded into a record, released.
static void decode(const frame_t &f, bool record) {
    memcpy(data_buffer, f.payload.data(), f.payload.size());
    stk_init_library();
    data_buffer_len = (int)f.payload.size();
    data_buffer_read_pos = 0;
    stk_parse_stream();
    _st_data *node = parsing_stack_pop();
    benchmark::DoNotOptimize(node);
    if (record && f.kind == 'M')
        _process_delv_record(1, 0, node);
    else if (record)
        _process_bounce_record(1, 0, node);
    stk_cleanup();
}

static void run(benchmark::State &state, char kind, bool record) {
    static bool ready = false;
    if (!ready) {
        init_devu_library();
        file_version = 4;
        ready = true;
    }
    std::vector<frame_t> frames = load_frames(kind);
    if (frames.empty()) {
        state.SkipWithError("no frames in " BENCH_LOG);
        return;
    }
    size_t i = 0, bytes = 0;
    for (auto _ : state) {
        const frame_t &f = frames[i++ % frames.size()];
        decode(f, record);
        bytes += f.payload.size();
    }
    state.SetBytesProcessed((int64_t)bytes);
}

static void BM_ParseDelv(benchmark::State &s) { run(s, 'M', false); }
static void BM_ParseBounce(benchmark::State &s) { run(s, 'H', false); }
static void BM_RecordDelv(benchmark::State &s) { run(s, 'M', true); }
static void BM_RecordBounce(benchmark::State &s) { run(s, 'H', true); }
BENCHMARK(BM_ParseDelv);
BENCHMARK(BM_ParseBounce);
BENCHMARK(BM_RecordDelv);
BENCHMARK(BM_RecordBounce);

BENCHMARK_MAIN();
