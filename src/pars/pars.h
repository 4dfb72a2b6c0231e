// The translator: reads the source, runs its special tags and hands the text
// to the output.
#pragma once

int parsInitialization();
int parsTranslate();
int parsDeinitialization();
