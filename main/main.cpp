// The tavio executable: everything happens in the application's start-up.

#include "app/lib/run.h"

int main() { tavio::app::run(); }
