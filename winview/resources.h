// Identifiers of the windows' resources (potpanel.rc).
#pragma once

#define kIconId 1
#define kTypedDialogId 100
#define kTypedPrompt 101
#define kTypedDevice 102
#define kTypedProblem 103
