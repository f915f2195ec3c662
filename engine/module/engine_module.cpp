// libvelmora3engine.so is made of the engine library; its entry points live in
// engine/. This file only gives the shared object a source of its own.
