// The program's version and the commit it was built from, for the About box.
#include "app_texts.h"
#include "build_commit.h"

QString AboutText()
{
    return texts::kAboutText.arg(QStringLiteral(QZR_VERSION), QString::fromLatin1(kBuildCommit));
}
