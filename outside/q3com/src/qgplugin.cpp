/*
 * Keeps the plug-in's one interface; iface() answers it through queryInterface(IID_QUnknown),
 * adding a reference on each call, or null when unset.
 */
#include "q3com/qgplugin.h"

QGPlugin::QGPlugin(QUnknownInterface* iface) : iface_(iface) {}

QGPlugin::~QGPlugin() = default;

QUnknownInterface* QGPlugin::iface() {
    QUnknownInterface* unknown = nullptr;
    if (iface_)
        iface_->queryInterface(IID_QUnknown, &unknown);
    return unknown;
}

void QGPlugin::setIface(QUnknownInterface* iface) { iface_ = iface; }
