#include "app/flash_values.h"

#include <string>

#include "base/console.h"
#include "base/messages.h"

namespace tamblor {

namespace {

struct FlashOption {
    const char* word;
    std::uint8_t CommandOptions::*index;
    const char* CommandOptions::*typed;
    const char* const* values;
};

constexpr FlashOption kSizeOption = {"-fs", &CommandOptions::flashSize, &CommandOptions::flashSizeText, kFlashSizes};
constexpr FlashOption kFlashOptions[] = {
    {"-fm", &CommandOptions::flashMode, &CommandOptions::flashModeText, kFlashModes},
    kSizeOption,
    {"-ff", &CommandOptions::flashFrequency, &CommandOptions::flashFrequencyText, kFlashFrequencies},
};

std::string knownValues(const char* const* values) {
    std::string text;
    for (const char* const* value = values; *value != nullptr; ++value) text += std::string(*value) + ", ";
    return text + kKeepFlashValue;
}

void refuseUnknown(const CommandOptions& options, const FlashOption& option) {
    if (options.*option.index != kNotInList) return;
    const char* typed = options.*option.typed;
    fatalMsg(msg::UnknownFlashValue, typed != nullptr ? typed : "", option.word, knownValues(option.values).c_str());
}

}  // namespace

void refuseUnknownFlashValues(const CommandOptions& options) {
    for (const FlashOption& option : kFlashOptions) refuseUnknown(options, option);
}

void refuseUnknownFlashSize(const CommandOptions& options) { refuseUnknown(options, kSizeOption); }

}  // namespace tamblor
