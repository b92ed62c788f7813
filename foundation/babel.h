#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quenlow::babel {

// Encoding codes: the numbers that name a text encoding everywhere.
enum {
    enc_none = 0,
    enc_ansi = 2,
    enc_sjis = 3,
    enc_jis = 4,
    enc_euc = 5,
    enc_iso2022jp = 6,
    enc_utf8 = 7,
    enc_utf16be = 8,
    enc_utf16le = 9,
    enc_utf32be = 10,
    enc_utf32le = 11,
};

using bbl_string = std::string;      // bytes
using bbl_wstring = std::u16string;  // UTF-16 code units

extern const bbl_string kNarrowReplacement;  // "?"
extern const bbl_wstring kWideReplacement;   // u"?"

class bbl_smart_base {
public:
    virtual ~bbl_smart_base() = default;
};

template <class In, class Out>
class bbl_translate_engine : public bbl_smart_base {
public:
    In untranslated;  // what has not been converted yet
    Out translated;   // everything converted so far

    // Converts every whole character of untranslated; an incomplete tail stays.
    virtual void translate() = 0;
    // Ends the text: each unit still pending becomes one replacement character.
    virtual void flush() {
        translate();
        for (std::size_t i = 0; i < untranslated.size(); ++i) translated.push_back(static_cast<typename Out::value_type>('?'));
        untranslated.clear();
    }
    virtual void clear() {
        untranslated.clear();
        translated.clear();
    }
};

using byte_to_wide_engine = bbl_translate_engine<bbl_string, bbl_wstring>;
using wide_to_byte_engine = bbl_translate_engine<bbl_wstring, bbl_string>;
using byte_to_byte_engine = bbl_translate_engine<bbl_string, bbl_string>;

// Engines between byte encodings and UTF-16.

// 7-bit ASCII: bytes 0x80-0xFF are "?".
class ansi_to_unicode_engine : public byte_to_wide_engine {
public:
    void translate() override;
};

// To 7-bit ASCII: private-use characters are dropped, anything else above
// 0x7F is "?".
class unicode_to_ansi_engine : public wide_to_byte_engine {
public:
    void translate() override;
};

class sjis_cp932_to_unicode_engine : public byte_to_wide_engine {
public:
    void translate() override;
};

class unicode_to_sjis_cp932_engine : public wide_to_byte_engine {
public:
    void translate() override;
};

class euc_to_unicode_engine : public byte_to_wide_engine {
public:
    void translate() override;
};

class unicode_to_euc_engine : public wide_to_byte_engine {
public:
    void translate() override;
};

class utf8_to_unicode_engine : public byte_to_wide_engine {
public:
    void translate() override;
};

class unicode_to_utf8_engine : public wide_to_byte_engine {
public:
    void translate() override;
};

// UTF-16 as little-endian bytes.
class WORD_to_unicode_engine : public byte_to_wide_engine {
public:
    void translate() override;
};

class unicode_to_WORD_engine : public wide_to_byte_engine {
public:
    void translate() override;
};

// UTF-16 as big-endian bytes.
class cross_WORD_to_unicode_engine : public byte_to_wide_engine {
public:
    void translate() override;
};

class unicode_to_cross_WORD_engine : public wide_to_byte_engine {
public:
    void translate() override;
};

// Engines between the Japanese byte encodings and 7-bit JIS.

// Shift states of JIS text.
enum {
    jis_ascii = 0,     // ESC ( B, ESC ( J, SI
    jis_x0208 = 1,     // ESC $ B
    jis_kana = 2,      // ESC ( I
    jis_x0212 = 3,     // ESC $ ( D
    jis_kana_so = 4,   // SO
};

class sjis_to_euc_engine : public byte_to_byte_engine {
public:
    void translate() override;
};

class euc_to_sjis_engine : public byte_to_byte_engine {
public:
    void translate() override;
};

// Writers of JIS: shift_state is the state of the output.
class sjis_to_jis_engine : public byte_to_byte_engine {
public:
    std::int32_t shift_state = 0;
    void translate() override;
    void flush() override;
    void clear() override;
};

class euc_to_jis_engine : public byte_to_byte_engine {
public:
    std::int32_t shift_state = 0;
    void translate() override;
    void flush() override;
    void clear() override;
};

// Readers of JIS: shift_state is the state of the input.
class jis_to_sjis_engine : public byte_to_byte_engine {
public:
    std::int32_t shift_state = 0;
    void translate() override;
    void flush() override;
    void clear() override;
};

class jis_to_euc_engine : public byte_to_byte_engine {
public:
    std::int32_t shift_state = 0;
    void translate() override;
    void flush() override;
    void clear() override;
};

// JIS to ISO-2022-JP: half-width katakana become full-width ones, a kana with
// a following sound mark becomes one voiced or semi-voiced character.
class jis_to_iso2022jp_engine : public byte_to_byte_engine {
public:
    std::int32_t shift_state = 0;   // of the input
    std::int32_t output_state = 0;  // of the output: 0 or 1
    void translate() override;
    void flush() override;
    void clear() override;
};

// Turns on the folding of half-width kana with sound marks into voiced and
// semi-voiced characters. Later calls do nothing.
void InitEncodingTables();

// Runs one engine over a whole text: put, translate, flush, take.
template <class Engine, class In>
auto RunEngine(const In& input) {
    Engine engine;
    engine.untranslated = input;
    engine.translate();
    engine.flush();
    return std::move(engine.translated);
}

// One-shot conversions. None fails: what cannot be converted becomes "?".
bbl_wstring Utf8ToWide(const bbl_string& text);
bbl_string WideToUtf8(const bbl_wstring& text);

// Text in a text-encoding mode (0 Shift_JIS, 1 EUC-JP, 2 UTF-8) to UTF-8 and back.
bbl_string ModeToUtf8(const bbl_string& text, int mode);
bbl_string Utf8ToMode(const bbl_string& text, int mode);

// The length of the UTF-8 sequence a first byte announces; 0 for a byte that
// cannot start one.
inline int Utf8SequenceLength(unsigned char c) {
    if (c < 0x80) return 1;
    if (c < 0xC0) return 0;
    if (c < 0xE0) return 2;
    if (c < 0xF0) return 3;
    if (c < 0xF8) return 4;
    if (c < 0xFC) return 5;
    if (c < 0xFE) return 6;
    return 0;
}
bbl_wstring SjisToWide(const bbl_string& text);
bbl_string WideToSjis(const bbl_wstring& text);
bbl_wstring EucToWide(const bbl_string& text);
bbl_string WideToEuc(const bbl_wstring& text);
bbl_string SjisToUtf8(const bbl_string& text);
bbl_string Utf8ToSjis(const bbl_string& text);
bbl_wstring AnsiToWide(const bbl_string& text);
bbl_string WideToAnsi(const bbl_wstring& text);
bbl_wstring Utf16LeToWide(const bbl_string& bytes);
bbl_string WideToUtf16Le(const bbl_wstring& text);
bbl_wstring Utf16BeToWide(const bbl_string& bytes);
bbl_string WideToUtf16Be(const bbl_wstring& text);
bbl_string SjisToEuc(const bbl_string& text);
bbl_string EucToSjis(const bbl_string& text);
bbl_string SjisToJis(const bbl_string& text);
bbl_string EucToJis(const bbl_string& text);
bbl_string JisToSjis(const bbl_string& text);
bbl_string JisToEuc(const bbl_string& text);
bbl_string JisToIso2022jp(const bbl_string& text);

// Guesses the encoding code of the first limit bytes of a text: 0 (empty),
// 2, 3, 4, 5, 7, 8, 9, 10 or 11.
int DetectEncoding(const char* data, std::size_t size, std::size_t limit);
inline int DetectEncoding(const bbl_string& text, std::size_t limit) {
    return DetectEncoding(text.data(), text.size(), limit);
}

// Converts a byte string from one encoding code to another through a fixed
// chain of engines; pairs without a chain give the text unchanged, except that
// a result in UTF-8 is always valid UTF-8.
bbl_string TranslateEncoding(const bbl_string& text, int from, int to);
bbl_string ConvertEncoding(const bbl_string& text, int from, int to);

}  // namespace quenlow::babel
