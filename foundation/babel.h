#pragma once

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

class utf8_to_unicode_engine : public byte_to_wide_engine {
public:
    void translate() override;
};

class unicode_to_utf8_engine : public wide_to_byte_engine {
public:
    void translate() override;
};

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
bbl_wstring SjisToWide(const bbl_string& text);
bbl_string WideToSjis(const bbl_wstring& text);
bbl_wstring EucToWide(const bbl_string& text);
bbl_string WideToEuc(const bbl_wstring& text);
bbl_string SjisToUtf8(const bbl_string& text);
bbl_string Utf8ToSjis(const bbl_string& text);

}  // namespace quenlow::babel
