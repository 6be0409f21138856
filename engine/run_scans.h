// What the line pass asks of a run scan (RunScanner), and the primitives the
// vector scans are written in: one type of sixteen bytes (SSE2, and the
// half-byte look-up of SSSE3) and one of thirty-two (AVX2), each operation
// written once for its instruction set, so that every look-up over them
// (scan_lookups.inc) is written once for all.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MOVREL_X86_SCANS 1
#endif

namespace movrel {

// What every run scan has: its round's width, whether it finds every stop of
// a round or only the first, whether it reads whole vectors, and the stops
// of the round of kWidth bytes at `at`, one bit each.
template <class S>
concept RunScanBasics = requires(const S& scan, const char* at) {
    requires std::same_as<decltype(S::kWidth), const std::size_t>;
    requires S::kWidth <= 64;  // a round's bits fit a word
    requires std::same_as<decltype(S::kFindsAll), const bool>;
    requires std::same_as<decltype(S::kReadsVectors), const bool>;
    { scan.Stops(at) } -> std::same_as<std::uint64_t>;
};

// A scan that reads byte by byte finds the stops of the `count` (< kWidth)
// bytes left of a line itself, reading none past them.
template <class S>
concept ByteRunScan = RunScanBasics<S> && !S::kReadsVectors &&
                      requires(const S& scan, const char* lineStart, const char* at, std::size_t count) {
    { scan.TailStops(lineStart, at, count) } -> std::same_as<std::uint64_t>;
};

// A scan that reads vectors may read a whole round wherever the pass allows
// it, and finds in the round at `at` besides its stops: the LF and CR bytes
// (and in `highs` those above 127), the blanks 32, the bytes equal to one,
// the blanks 1 to 32 (IsBlank), the hyphens that stand free of nothing
// (reading the byte after them), which it leaves out of a round's stops
// where no marker begins with a hyphen (DropsBoundHyphens), and the bytes
// that hint at a link and those a link's look begins at (reading the byte,
// and the three bytes, after the round).
template <class S>
concept VectorRunScan = RunScanBasics<S> && S::kReadsVectors &&
    requires(const S& scan, const char* at, char byte, bool atLineStart, std::uint64_t& highs) {
    { scan.LineEnds(at, highs) } -> std::same_as<std::uint64_t>;
    { scan.Spaces(at) } -> std::same_as<std::uint64_t>;
    { scan.Equals(at, byte) } -> std::same_as<std::uint64_t>;
    { scan.Blanks(at) } -> std::same_as<std::uint64_t>;
    { scan.BoundHyphens(at, atLineStart) } -> std::same_as<std::uint64_t>;
    { scan.DropsBoundHyphens() } -> std::same_as<bool>;
    { scan.LinkHints(at) } -> std::same_as<std::uint64_t>;
    { scan.LinkCandidates(at) } -> std::same_as<std::uint64_t>;
};

template <class S>
concept RunScanner = ByteRunScan<S> || VectorRunScan<S>;

#if defined(MOVREL_X86_SCANS)

namespace simd {

#define MOVREL_SSE2 [[gnu::always_inline]] __attribute__((target("sse2")))
#define MOVREL_SSSE3 [[gnu::always_inline]] __attribute__((target("ssse3")))
#define MOVREL_AVX2 [[gnu::always_inline]] __attribute__((target("avx2")))

// Sixteen bytes, in the manner of simdjson's simd8: comparisons give a
// byte of ones where they hold, and Mask a bit for each byte's top bit.
struct Bytes16 {
    static constexpr std::size_t kWidth = 16;
    __m128i v;

    MOVREL_SSE2 static Bytes16 Load(const char* at) {
        return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))};
    }
    // A sixteen-entry table, as LookUpIn takes it.
    MOVREL_SSE2 static Bytes16 Table(const unsigned char* entries) {
        return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries))};
    }
    MOVREL_SSE2 static Bytes16 Splat(char byte) { return {_mm_set1_epi8(byte)}; }
    MOVREL_SSE2 static Bytes16 Zero() { return {_mm_setzero_si128()}; }
    MOVREL_SSE2 Bytes16 operator==(Bytes16 other) const { return {_mm_cmpeq_epi8(v, other.v)}; }
    MOVREL_SSE2 Bytes16 operator|(Bytes16 other) const { return {_mm_or_si128(v, other.v)}; }
    MOVREL_SSE2 Bytes16 operator&(Bytes16 other) const { return {_mm_and_si128(v, other.v)}; }
    MOVREL_SSE2 Bytes16 operator-(Bytes16 other) const { return {_mm_sub_epi8(v, other.v)}; }
    MOVREL_SSE2 Bytes16 MinUnsigned(Bytes16 other) const { return {_mm_min_epu8(v, other.v)}; }
    // Each byte's high half, in a byte's low bits, with whatever the byte
    // above left in its high bits.
    MOVREL_SSE2 Bytes16 HighHalves() const { return {_mm_srli_epi16(v, 4)}; }
    MOVREL_SSE2 std::uint64_t Mask() const { return static_cast<unsigned>(_mm_movemask_epi8(v)); }
    // The entries of `table` at the low halves of these bytes (0 where a
    // byte's top bit is set).
    MOVREL_SSSE3 Bytes16 LookUpIn(Bytes16 table) const { return {_mm_shuffle_epi8(table.v, v)}; }
};

// Thirty-two bytes, the same with AVX2; a look-up takes its table in both halves.
struct Bytes32 {
    static constexpr std::size_t kWidth = 32;
    __m256i v;

    MOVREL_AVX2 static Bytes32 Load(const char* at) {
        return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))};
    }
    MOVREL_AVX2 static Bytes32 Table(const unsigned char* entries) {
        return {_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries)))};
    }
    MOVREL_AVX2 static Bytes32 Splat(char byte) { return {_mm256_set1_epi8(byte)}; }
    MOVREL_AVX2 static Bytes32 Zero() { return {_mm256_setzero_si256()}; }
    MOVREL_AVX2 Bytes32 operator==(Bytes32 other) const { return {_mm256_cmpeq_epi8(v, other.v)}; }
    MOVREL_AVX2 Bytes32 operator|(Bytes32 other) const { return {_mm256_or_si256(v, other.v)}; }
    MOVREL_AVX2 Bytes32 operator&(Bytes32 other) const { return {_mm256_and_si256(v, other.v)}; }
    MOVREL_AVX2 Bytes32 operator-(Bytes32 other) const { return {_mm256_sub_epi8(v, other.v)}; }
    MOVREL_AVX2 Bytes32 MinUnsigned(Bytes32 other) const { return {_mm256_min_epu8(v, other.v)}; }
    MOVREL_AVX2 Bytes32 HighHalves() const { return {_mm256_srli_epi16(v, 4)}; }
    MOVREL_AVX2 std::uint64_t Mask() const { return static_cast<std::uint32_t>(_mm256_movemask_epi8(v)); }
    MOVREL_AVX2 Bytes32 LookUpIn(Bytes32 table) const { return {_mm256_shuffle_epi8(table.v, v)}; }
};

#undef MOVREL_SSE2
#undef MOVREL_SSSE3
#undef MOVREL_AVX2

}  // namespace simd

#endif

}  // namespace movrel
