/*
 * Builds the window's French sentences by joining fixed words to what the caller passes: a cause,
 * the port as messages name it, flags. No state is kept between calls. Causes must come without
 * their final full stop, since one is added after them here. Some sentences are built from others,
 * so a change to a shared one shows in several messages.
 */
#include "texts.h"

namespace texts {

namespace {
// cannotOpen() also searches the error for these exact words: a cause that gives this advice in
// another spelling would have it shown twice.
const std::string kChooseAgain = "choisissez à nouveau le port";
} // namespace

std::string notRead()
{
    // Starts with a space because it is appended straight after a full stop, as in portLost().
    return " La position confirmée n'a été lue sur aucun circuit.";
}

// "... Pour réessayer, choisissez à nouveau le port." unless the cause
// already says what to do before choosing the port again.
std::string cannotOpen(const std::string &error, const std::string &afterCause)
{
    std::string text = "Impossible d'ouvrir le port " + error + "." + afterCause;
    if (error.find(kChooseAgain) == std::string::npos)
        text += " Pour réessayer, " + kChooseAgain + ".";
    return text;
}

std::string portLost(const std::string &error)
{
    return "Liaison perdue avec le port " + error + "." + notRead() + " Quand le périphérique est de retour, "
        + kChooseAgain + ".";
}

std::string runsFast(const std::string &where)
{
    return "Liaison rapide : " + where + ", une transaction en un transfert USB.";
}

std::string nothingWrittenYet(const std::string &where)
{
    return "Rien n'a encore été écrit sur " + where + ".";
}

std::string valuesFromOtherPort(int from, const std::string &where)
{
    return "Les valeurs affichées viennent de COM" + std::to_string(from) + " : rien n'a encore été écrit sur "
        + where + ".";
}

std::string valuesFromBeforeReopen(const std::string &where)
{
    return "Les valeurs affichées datent d'avant la réouverture de " + where + " : rien n'y a encore été écrit.";
}

std::string notConfirmed(const std::string &where, const std::string &cause, bool levelOnly)
{
    std::string text = where + " : " + cause + ".";
    if (levelOnly)
        text += " La position confirmée n'est que le niveau lu sur la ligne de données.";
    return text;
}

std::string detecting(const std::string &where)
{
    return "Détection de l'interface sur " + where + "…";
}

std::string nothingWrittenWithProfile()
{
    return "Rien n'est encore écrit avec ce profil : le prochain déplacement du curseur écrit la position et la "
           "confirme.";
}

std::string firstUpper(std::string text)
{
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
        text[0] = char(text[0] - 'a' + 'A');
    } else if (text.size() >= 2 && (unsigned char)text[0] == 0xC3) {
        // Latin-1's lower-case letters à to þ (not ÷) in UTF-8.
        const auto second = (unsigned char)text[1];
        // In UTF-8 these capitals lie 0x20 below their small letters in the second byte: é is C3
        // A9, É is C3 89. ÿ (C3 BF) is left out as well, since its capital is not in this block
        // and the subtraction would give ß.
        if (second >= 0xA0 && second <= 0xBE && second != 0xB7)
            text[1] = char(second - 0x20);
    }
    return text;
}

std::string profileFound(const std::string &where, const std::string &profile, int port, bool saved,
                         const std::string &whyNotSaved, int chipPins)
{
    std::string text = "Profil de l'interface trouvé sur " + where + " : " + profile;
    if (saved)
        text += " ; enregistré pour COM" + std::to_string(port) + ".";
    else
        text += " ; utilisé jusqu'à la fermeture du port. " + firstUpper(whyNotSaved) + ".";
    // 0 adds nothing: those are the pins this window drives.
    if (chipPins != 0)
        text += " Le circuit qui a répondu a les broches d'adresse " + std::to_string(chipPins)
            + " ; cette fenêtre commande celui des broches 0.";
    // Where the text has room (the cause of a failed save is long), it says
    // too that the value read back before confirms nothing.
    if (saved)
        text += " " + nothingWrittenWithProfile();
    return text;
}

std::string noProfileWorks(const std::string &where, const std::string &cause)
{
    return "Aucun profil de l'interface ne fait répondre le circuit sur " + where
        + ". Cause la plus probable : " + cause + ".";
}

std::string cannotDetect(const std::string &cause, bool portOpen)
{
    std::string text = "Impossible de détecter l'interface : " + cause + ".";
    // With the port closed, it has to be chosen again before another detection, so the advice
    // names both steps in that order.
    if (!portOpen)
        text += " Pour réessayer, " + kChooseAgain + ", puis « Détecter l'interface ».";
    return text;
}

std::string notSaved(const std::string &cause)
{
    return cause + ".";
}

} // namespace texts
