// The upload's load: a payload area filled with HEX text to its last byte,
// valid records within the image and the end record last.

#include "Container.h"
#include "HexFile.h"
#include "Scrambler.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string DataRecord(int address, int count, const char* lineEnd)
{
    char text[16];
    std::snprintf(text, sizeof text, ":%02X%04X00", count, address);
    std::string line = text;
    int sum = count + (address >> 8) + (address & 0xFF);
    for (int i = 0; i < count; ++i) {
        const int value = (address + i * 7) & 0xFF;
        std::snprintf(text, sizeof text, "%02X", value);
        line += text;
        sum += value;
    }
    std::snprintf(text, sizeof text, "%02X", -sum & 0xFF);
    return line + text + lineEnd;
}

// 16-byte records cycling over the image, one shorter record that makes the
// text end exactly at the payload's last byte, and the end record there.
std::string FullPayloadText()
{
    const std::string end = ":00000001FF";
    const size_t fullRecord = DataRecord(0, 16, "\n").size();
    std::string text;
    int address = 0;
    while (PayloadSize - text.size() >= end.size() + 2 * fullRecord) {
        text += DataRecord(address, 16, "\n");
        address = (address + 16) % UploadImageSize;
    }
    const size_t tail = PayloadSize - text.size() - end.size();  // 12 + 2n, or 13 + 2n with CR LF
    text += tail % 2 == 0 ? DataRecord(address, static_cast<int>(tail - 12) / 2, "\n")
                          : DataRecord(address, static_cast<int>(tail - 13) / 2, "\r\n");
    return text + end;
}

std::vector<uint8_t> FullContainer()
{
    const std::string text = FullPayloadText();
    std::vector<uint8_t> container = MakeEmptyContainer();
    container[VariantCharOffset] = '1';
    ResetScrambler();
    for (size_t i = 0; i < text.size(); ++i)
        container[PayloadOffset + i] = ScrambleByte(static_cast<uint8_t>(text[i]));
    return container;
}

void LoadFullContainer(benchmark::State& state)
{
    if (FullPayloadText().size() != static_cast<size_t>(PayloadSize)) {
        state.SkipWithError("payload text does not fill the payload area");
        return;
    }
    const std::vector<uint8_t> container = FullContainer();
    TByteStream stream(container.data(), container.size());
    THexFile hex;
    hex.AllocateImage(UploadImageSize);
    for (auto _ : state) {
        const int32_t result = hex.LoadFromContainer(stream);
        benchmark::DoNotOptimize(result);
        if (result != LoadOk) {
            state.SkipWithError("load failed");
            return;
        }
    }
    state.counters["bytes_per_second"] = benchmark::Counter(PayloadSize, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["seconds_per_KiB"] = benchmark::Counter(
        PayloadSize / 1024.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(LoadFullContainer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
