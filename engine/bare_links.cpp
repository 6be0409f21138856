#include "bare_links.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace movrel {

namespace {

// What each byte may be in an address, a bit each, so the walks over
// addresses test a byte with one look-up.
constexpr unsigned char kAlnumByte = 1;   // a letter or a digit
constexpr unsigned char kDomainByte = 2;  // of a domain's segment: alnum, "-", "_"
constexpr unsigned char kLocalByte = 4;   // of an e-mail address before "@": alnum, ".", "-", "_", "+"

constexpr std::array<unsigned char, 256> kAddressBytes = [] {
    std::array<unsigned char, 256> kinds{};
    for (unsigned c = 0; c < 256; ++c) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum) kinds[c] |= kAlnumByte | kDomainByte | kLocalByte;
    }
    for (const unsigned char c : {'-', '_'}) kinds[c] |= kDomainByte | kLocalByte;
    for (const unsigned char c : {'.', '+'}) kinds[c] |= kLocalByte;
    return kinds;
}();

bool S_Is(char c, unsigned char kind) {
    return (kAddressBytes[static_cast<unsigned char>(c)] & kind) != 0;
}

bool S_IsAlnum(char c) {
    return S_Is(c, kAlnumByte);
}

bool S_IsDomainByte(char c) {
    return S_Is(c, kDomainByte);
}

// A byte that ends a link: any blank (1 to 32), the zero byte and "<".
bool S_EndsLink(char c) {
    return static_cast<unsigned char>(c) <= 32 || c == '<';
}

// Whether a link may begin at `at`: the line's start, or after a blank, one of "*_~(" or one of `alsoBefore`.
bool S_MayBeginAt(std::string_view text, std::size_t at, std::string_view alsoBefore) {
    if (at == 0) return true;
    const char before = text[at - 1];
    return static_cast<unsigned char>(before) <= 32 || before == '*' || before == '_' || before == '~' ||
           before == '(' || alsoBefore.find(before) != std::string_view::npos;
}

bool S_HasPrefixIgnoringCase(std::string_view text, std::size_t at, std::string_view prefix) {
    if (text.size() - at < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

#if defined(__SSE2__)
// What each of the sixteen bytes at `at` may be in an address, a bit each:
// the walks over addresses take a round of bytes at once, as most domains
// and many local parts are longer than a few bytes.
struct S_Kinds16 {
    unsigned alnum;
    unsigned domain;  // alnum, "-", "_"
    unsigned local;   // domain, ".", "+"
    unsigned dots;
    unsigned underscores;
};

S_Kinds16 S_KindsAt(const char* at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    // A byte is in a range of n when its distance from the range's first is at most n - 1.
    const __m128i digit = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i alnum = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit),
                                       _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(25)), letter));
    const __m128i underscores = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('_'));
    const __m128i dots = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'));
    const __m128i domain =
        _mm_or_si128(_mm_or_si128(alnum, underscores), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('-')));
    const __m128i local = _mm_or_si128(_mm_or_si128(domain, dots), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('+')));
    const auto bits = [](__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); };
    return {bits(alnum), bits(domain), bits(local), bits(dots), bits(underscores)};
}

// A round of the walk over a domain from `p`, in a text of sixteen bytes
// at least: how many bytes from `p` on are the domain's (its bytes, and
// each full stop before a letter or a digit, or with `anyAfterStop` before
// any byte of a domain), and the full stops and underscores among them, as
// bits from `p` on. The byte after the round is looked at alone; the
// text's last sixteen bytes are its last round (`last`), which may overlap
// those before it.
struct S_DomainRound {
    unsigned run;
    unsigned stops;
    unsigned underscores;
    bool last;
};

S_DomainRound S_DomainRoundAt(std::string_view text, std::size_t p, bool anyAfterStop) {
    const bool last = text.size() - p < 17;
    const std::size_t base = last ? text.size() - 16 : p;
    const S_Kinds16 kinds = S_KindsAt(text.data() + base);
    const unsigned after = anyAfterStop ? kinds.domain : kinds.alnum;
    const bool afterLast = !last && S_Is(text[base + 16], anyAfterStop ? kDomainByte : kAlnumByte);
    const unsigned followed = (after >> 1) | (afterLast ? 0x8000u : 0u);
    const auto shift = static_cast<unsigned>(p - base);
    const unsigned taken = (kinds.domain | (kinds.dots & followed)) >> shift;
    const auto run = static_cast<unsigned>(std::countr_one(taken));
    const unsigned within = (1u << run) - 1;
    return {run, (kinds.dots >> shift) & within, (kinds.underscores >> shift) & within, last};
}
#endif

// The highest bit of `bits`, which are not 0.
unsigned S_Highest(unsigned bits) {
    return 31u - static_cast<unsigned>(std::countl_zero(bits));
}

// Of a domain walked so far: its last two full stops and its last
// underscore, as places plus one (0 for none).
struct S_DomainWalk {
    std::size_t lastStop = 0;
    std::size_t stopBefore = 0;
    std::size_t lastUnderscore = 0;

    // Takes the full stops and underscores of `stopBits` and
    // `underscoreBits`, bits of the bytes from `base` on.
    void Take(std::size_t base, unsigned stopBits, unsigned underscoreBits) {
        if (stopBits != 0) {
            const unsigned highest = S_Highest(stopBits);
            const unsigned others = stopBits & ~(1u << highest);
            stopBefore = others != 0 ? base + S_Highest(others) + 1 : lastStop;
            lastStop = base + highest + 1;
        }
        if (underscoreBits != 0) lastUnderscore = base + S_Highest(underscoreBits) + 1;
    }
};

// The end of a valid domain at `at`: segments of letters, digits, "_" and
// "-" split by full stops, at least one full stop, no "_" in the last two
// segments; `at` itself where there is none.
std::size_t S_DomainEnd(std::string_view text, std::size_t at) {
    std::size_t p = at;
    S_DomainWalk walk;
    bool ended = false;
#if defined(__SSE2__)
    while (!ended && text.size() >= 16) {
        const S_DomainRound round = S_DomainRoundAt(text, p, true);
        walk.Take(p, round.stops, round.underscores);
        p += round.run;
        ended = round.last || round.run < 16;
    }
#endif
    for (; !ended && p < text.size(); ++p) {
        const char c = text[p];
        if (S_IsDomainByte(c)) {
            if (c == '_') walk.lastUnderscore = p + 1;
        } else if (c == '.' && p + 1 < text.size() && S_IsDomainByte(text[p + 1])) {
            walk.stopBefore = walk.lastStop;
            walk.lastStop = p + 1;
        } else {
            break;
        }
    }
    if (p == at || walk.lastStop == 0 || walk.lastUnderscore > walk.stopBefore) return at;
    return p;
}

// Punctuation that a link does not end in.
bool S_IsTrailingPunctuation(char c) {
    switch (c) {
        case '.':
        case ',':
        case ';':
        case ':':
        case '!':
        case '?':
        case '*':
        case '_':
        case '~':
        case '\'':
        case '"':
            return true;
        default:
            return false;
    }
}

// The first byte at or after `at` that ends links, or the text's end, and
// in `open` and `close` the brackets "(" and ")" before it: sixteen bytes at
// a time where the text has them, as a web address's path may be long, the
// last round overlapping those before it.
std::size_t S_PathEnd(std::string_view text, std::size_t at, std::size_t& open, std::size_t& close) {
    std::size_t end = at;
#if defined(__SSE2__)
    if (text.size() >= 16) {
        for (;;) {
            const bool last = text.size() - end <= 16;
            const std::size_t base = last ? text.size() - 16 : end;
            const unsigned ahead = ~0u << (end - base);  // the round's bytes from `end` on
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + base));
            // Bytes up to 32, and "<".
            const unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
                                      _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(32)), bytes),
                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8('<'))))) &
                                  ahead;
            const unsigned before = (ends != 0 ? (1u << std::countr_zero(ends)) - 1 : 0xFFFFu) & ahead;
            const auto opens =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('(')))) & before;
            const auto closes =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(')')))) & before;
            if ((opens | closes) != 0) {
                open += static_cast<std::size_t>(std::popcount(opens));
                close += static_cast<std::size_t>(std::popcount(closes));
            }
            if (ends != 0) return base + static_cast<std::size_t>(std::countr_zero(ends));
            if (last) return text.size();
            end += 16;
        }
    }
#endif
    for (; end < text.size() && !S_EndsLink(text[end]); ++end) {
        open += text[end] == '(';
        close += text[end] == ')';
    }
    return end;
}

// Where a link whose domain ends at `domainEnd` ends, its path taken up to a
// byte that ends links and its trailing punctuation left out.
std::size_t S_LinkEnd(std::string_view text, std::size_t domainEnd) {
    std::size_t open = 0, close = 0;  // of the path, counted once: a domain holds none
    std::size_t end = S_PathEnd(text, domainEnd, open, close);
    while (end > domainEnd) {
        const char last = text[end - 1];
        if (S_IsTrailingPunctuation(last)) {
            --end;
        } else if (last == ')' && close > open) {
            --end;
            --close;
        } else {
            break;
        }
    }
    return end;
}

// The length of the scheme that ends at `colon`: "https", "http" or "ftp"
// in either case (told apart by their last bytes), or 0 for none.
std::size_t S_SchemeBefore(std::string_view text, std::size_t colon) {
    const auto is = [&](std::size_t back, char lower) { return (text[colon - back] | 0x20) == lower; };
    if (colon >= 5 && is(1, 's')) return is(2, 'p') && is(3, 't') && is(4, 't') && is(5, 'h') ? 5 : 0;
    if (colon < 3 || !is(1, 'p') || !is(2, 't')) return 0;
    if (is(3, 'f')) return 3;
    return colon >= 4 && is(3, 't') && is(4, 'h') ? 4 : 0;
}

// "://" at `colon`, after one of the schemes, which begins at or after `from`.
[[gnu::noinline]] std::optional<BareLink> S_UrlAt(std::string_view text, std::size_t colon, std::size_t from,
                                                  std::string_view alsoBefore) {
    const std::size_t scheme = S_SchemeBefore(text, colon);
    if (scheme == 0) return std::nullopt;
    const std::size_t begin = colon - scheme;
    if (!S_MayBeginAt(text, begin, alsoBefore) || begin < from) return std::nullopt;
    const std::size_t domainEnd = S_DomainEnd(text, colon + 3);
    if (domainEnd == colon + 3) return std::nullopt;
    return BareLink{begin, S_LinkEnd(text, domainEnd), LinkKind::Url};
}

[[gnu::noinline]] std::optional<BareLink> S_WwwAt(std::string_view text, std::size_t begin,
                                                  std::string_view alsoBefore) {
    if (!S_MayBeginAt(text, begin, alsoBefore)) return std::nullopt;
    const std::size_t domainEnd = S_DomainEnd(text, begin);
    if (domainEnd == begin) return std::nullopt;
    return BareLink{begin, S_LinkEnd(text, domainEnd), LinkKind::Www};
}

bool S_IsLocalByte(char c) {
    return S_Is(c, kLocalByte);
}

// The first byte of the local part that ends before the at sign at `at`, no
// further back than `from`: a round of bytes at once where the text has
// them before `at`.
std::size_t S_LocalPartBegin(std::string_view text, std::size_t at, std::size_t from) {
    std::size_t begin = at;
#if defined(__SSE2__)
    while (begin > from && begin >= 16) {
        const std::size_t base = begin - 16;
        unsigned local = S_KindsAt(text.data() + base).local;
        if (from > base) local &= ~0u << (from - base);
        const auto run = static_cast<std::size_t>(std::countl_one(static_cast<std::uint16_t>(local)));
        begin -= run;
        if (run < 16) return begin;
    }
#endif
    while (begin > from && S_IsLocalByte(text[begin - 1])) --begin;
    return begin;
}

// The end of an e-mail address's domain after the at sign at `at`: its
// bytes, and full stops each before a letter or a digit (which is one of its
// bytes too); in `stopped` whether it holds a full stop.
std::size_t S_MailDomainEnd(std::string_view text, std::size_t at, bool& stopped) {
    std::size_t end = at + 1;
#if defined(__SSE2__)
    while (text.size() >= 16) {
        const S_DomainRound round = S_DomainRoundAt(text, end, false);
        stopped = stopped || round.stops != 0;
        end += round.run;
        if (round.last || round.run < 16) return end;
    }
#endif
    for (;;) {
        while (end < text.size() && S_IsDomainByte(text[end])) ++end;
        if (end + 1 >= text.size() || text[end] != '.' || !S_IsAlnum(text[end + 1])) return end;
        stopped = true;
        end += 2;
    }
}

std::optional<BareLink> S_EmailAt(std::string_view text, std::size_t at, std::size_t from) {
    const std::size_t begin = S_LocalPartBegin(text, at, from);
    if (begin == at) return std::nullopt;
    // The domain's first segment begins with one of its bytes, not a full
    // stop: "serial-getty@.service" names a unit of systemd, no mailbox.
    if (at + 1 >= text.size() || !S_IsDomainByte(text[at + 1])) return std::nullopt;
    bool stopped = false;
    const std::size_t end = S_MailDomainEnd(text, at, stopped);
    if (!stopped || !S_IsAlnum(text[end - 1])) return std::nullopt;
    return BareLink{begin, end, LinkKind::Email};
}

// Whether the byte at `at` tells of a link: an at sign, a colon before
// "//", or a full stop after "www" or "WWW".
bool S_HintsAtLink(std::string_view text, std::size_t at) {
    const char* const p = text.data() + at;
    switch (*p) {
        case '@':
            return true;
        case ':':
            return text.size() - at >= 3 && p[1] == '/' && p[2] == '/';
        case '.':
            return at >= 3 && ((p[-1] == 'w' && p[-2] == 'w' && p[-3] == 'w') ||
                               (p[-1] == 'W' && p[-2] == 'W' && p[-3] == 'W'));
        default:
            return false;
    }
}

#if defined(__SSE2__)
// The bytes among the sixteen at `at` that may hint at a link.
std::uint32_t S_HintBytes(const char* at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i hints = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('@')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(':'))),
        _mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(hints));
}
#endif

// Whether one of the hint bytes of `bits`, the sixteen bytes from `from` on, tells of a link.
bool S_AnyHintsAtLink(std::string_view text, std::size_t from, std::uint32_t bits) {
    for (; bits != 0; bits &= bits - 1) {
        if (S_HintsAtLink(text, from + static_cast<std::size_t>(std::countr_zero(bits)))) return true;
    }
    return false;
}

}  // namespace

// One pass over the line for the three bytes a link needs, sixteen at a
// time (the last sixteen overlapping those before, a short line copied),
// and a look at the bytes around each: the plain-line loop asks this of
// every line, and prose has a full stop in most.
bool MayHoldLink(std::string_view text) {
#if defined(__SSE2__)
    const std::size_t size = text.size();
    if (size < 16) {
        char bytes[16] = {};
        std::memcpy(bytes, text.data(), size);
        return S_AnyHintsAtLink(text, 0, S_HintBytes(bytes) & ((1u << size) - 1));
    }
    std::size_t i = 0;
    for (; size - i > 16; i += 16) {
        if (S_AnyHintsAtLink(text, i, S_HintBytes(text.data() + i))) return true;
    }
    // The last sixteen bytes, less those looked at already.
    const std::size_t last = size - 16;
    return S_AnyHintsAtLink(text, last, S_HintBytes(text.data() + last) & (~0u << (i - last)));
#else
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (S_HintsAtLink(text, i)) return true;
    }
    return false;
#endif
}

namespace {

// Whether `c` begins what a link is looked for at: ":" of "://", "@", or "w" or "W" of "www.".
bool S_IsLinkCandidate(char c) {
    return c == ':' || c == '@' || (c | 0x20) == 'w';
}

#if defined(__SSE2__)
__m128i S_Load16(const char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

__m128i S_IsW(__m128i bytes) {
    return _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), _mm_set1_epi8('w'));
}

// The places among the sixteen at `at` where a link's look begins and
// BareLinkAt may find one: "@", "://" and "www." in either case.
// Reads nineteen bytes.
std::uint32_t S_CandidateBytes(const char* at) {
    const __m128i b0 = S_Load16(at), b1 = S_Load16(at + 1), b2 = S_Load16(at + 2), b3 = S_Load16(at + 3);
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i url = _mm_and_si128(_mm_cmpeq_epi8(b0, _mm_set1_epi8(':')),
                                      _mm_and_si128(_mm_cmpeq_epi8(b1, slash), _mm_cmpeq_epi8(b2, slash)));
    const __m128i www = _mm_and_si128(_mm_and_si128(S_IsW(b0), S_IsW(b1)),
                                      _mm_and_si128(S_IsW(b2), _mm_cmpeq_epi8(b3, _mm_set1_epi8('.'))));
    const __m128i candidates = _mm_or_si128(_mm_or_si128(url, www), _mm_cmpeq_epi8(b0, _mm_set1_epi8('@')));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(candidates));
}
#endif

}  // namespace

std::optional<BareLink> BareLinkAt(std::string_view text, std::size_t at, std::size_t from,
                                   std::string_view alsoBefore) {
    // Most places are the at signs of e-mail addresses: the looks at web
    // addresses are apart, so that theirs keeps to the registers it needs.
    switch (text[at]) {
        case '@':
            return S_EmailAt(text, at, from);
        case ':':
            if (text.size() - at >= 3 && text[at + 1] == '/' && text[at + 2] == '/')
                return S_UrlAt(text, at, from, alsoBefore);
            return std::nullopt;
        case 'w':
        case 'W':
            if (S_HasPrefixIgnoringCase(text, at, "www.")) return S_WwwAt(text, at, alsoBefore);
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// Most bytes begin nothing a link is looked for at: the candidates are found
// sixteen bytes at a time, and those of the last nineteen one by one.
std::optional<BareLink> FindBareLink(std::string_view text, std::size_t from, std::string_view alsoBefore) {
    std::size_t p = from;
#if defined(__SSE2__)
    for (; p < text.size() && text.size() - p >= 19; p += 16) {
        for (std::uint32_t bits = S_CandidateBytes(text.data() + p); bits != 0; bits &= bits - 1) {
            const std::size_t at = p + static_cast<std::size_t>(std::countr_zero(bits));
            if (std::optional<BareLink> link = BareLinkAt(text, at, from, alsoBefore)) return link;
        }
    }
#endif
    for (; p < text.size(); ++p) {
        if (!S_IsLinkCandidate(text[p])) continue;
        if (std::optional<BareLink> link = BareLinkAt(text, p, from, alsoBefore)) return link;
    }
    return std::nullopt;
}

}  // namespace movrel
