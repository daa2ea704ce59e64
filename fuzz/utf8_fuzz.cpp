// Repair of text that is not UTF-8: whatever comes in, what goes out is
// UTF-8 a browser accepts, repair changes nothing that was already valid,
// and the UTF-16 conversions agree with it.
#include "base/utf_text.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = fuzz::Bytes(data, size);

  const std::string repaired = ValidUtf8(in);
  FUZZ_CHECK(fuzz::IsStrictUtf8(repaired));
  FUZZ_CHECK(ValidUtf8(repaired) == repaired);
  if (fuzz::IsStrictUtf8(in)) FUZZ_CHECK(repaired == in);

  for (const bool bigEndian : {false, true}) {
    const std::string fromUtf16 = Utf16ToUtf8(in, bigEndian);
    FUZZ_CHECK(fuzz::IsStrictUtf8(fromUtf16));
    FUZZ_CHECK(Utf16ToUtf8(Utf8ToUtf16(repaired, bigEndian), bigEndian) == repaired);
    FUZZ_CHECK(Utf8ToUtf16(repaired, bigEndian).size() == 2 * Utf16Length(repaired));
  }

  // A prefix by UTF-16 length never cuts a character of valid text.
  const std::size_t units = size ? data[0] : 0;
  const std::string_view prefix = Utf16Prefix(repaired, units);
  FUZZ_CHECK(repaired.starts_with(prefix));
  FUZZ_CHECK(fuzz::IsStrictUtf8(prefix));
  FUZZ_CHECK(Utf16Length(prefix) <= units);

  for (const TextEncoding enc : {TextEncoding::Utf8, TextEncoding::Utf8Bom, TextEncoding::Utf16LE,
                                 TextEncoding::Utf16BE}) {
    const DecodedText back = DecodeText(EncodeText(repaired, enc));
    // Plain UTF-8 that itself begins with a BOM reads back as UTF-8 with one.
    if (enc != TextEncoding::Utf8 || !repaired.starts_with(kUtf8Bom)) {
      FUZZ_CHECK(back.encoding == enc);
      FUZZ_CHECK(back.text == repaired);
    }
  }
  return 0;
}
