#pragma once

//! A RapidJSON encoding in which an escaped lone surrogate ("\udc00") is written as U+FFFD.
//! RapidJSON passes such an escape on to the encoder, which would store half a pair (or, for
//! UTF-16, stop at an assertion); U+FFFD is what our writers write for one.
template <typename Encoding> struct WholeCodePoints : Encoding {
    template <typename OutputStream> static void Encode(OutputStream &os, unsigned codepoint)
    {
        Encoding::Encode(os, whole(codepoint));
    }
    template <typename OutputStream> static void EncodeUnsafe(OutputStream &os, unsigned codepoint)
    {
        Encoding::EncodeUnsafe(os, whole(codepoint));
    }
    static constexpr unsigned whole(unsigned codepoint)
    {
        return codepoint >= 0xD800 && codepoint <= 0xDFFF ? 0xFFFD : codepoint;
    }
};
