// Asks the overwrite question of read_flash through the platform's Yes/No
// box and prints the answer: the end-to-end tests answer it with
// tamblor_dialog_driver and compare what the box showed.
#include <string>

#include "platform/platform.h"
#include "platform/question.h"

int main() {
    bool yes = tamblor::platform::askYesNo(
        "\xC3\x9C"
        "berschreiben mit Flash-Daten?");
    std::string answer = yes ? "yes\n" : "no\n";
    tamblor::platform::writeOut(answer.data(), answer.size());
    return 0;
}
