#include "ecs/entity.h"
