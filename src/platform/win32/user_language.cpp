/*
 * Gives the language id of the user's default locale, or 0 on failure.
 */
#include "platform/user_language.h"
#include "platform/win32/wide.h"

namespace tamblor::platform {

std::uint16_t userLanguageId() {
    DWORD language = 0;
    // The number is written through the text pointer, its room counted in characters: 4 / 2.
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IDEFAULTLANGUAGE | LOCALE_RETURN_NUMBER,
                       reinterpret_cast<LPWSTR>(&language), sizeof language / sizeof(wchar_t)) == 0)
        return 0;
    return static_cast<std::uint16_t>(language);
}

}  // namespace tamblor::platform
