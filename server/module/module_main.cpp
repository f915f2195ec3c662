// libvelmora3.so is made of the folder libraries; its entry points live in
// server/. This file only gives the shared object a source of its own.
