#include "editor/EditorKit.h"
