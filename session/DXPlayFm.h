#pragma once
// The connection wizard: choose a provider, then create a named room or join one found on the
// network. TDXPlay::Open makes a new one each time, shows it, and takes over its results.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/session.h"
#include "platform/toolkit/Form.h"

class TDXPlay;

class TDXPlayForm : public TForm {
  Q_OBJECT
 public:
  TDXPlayForm();
  ~TDXPlayForm() override;

  // Set by Open before showing.
  TDXPlay* SessionComponent = nullptr;

  // Results, read by Open after the modal loop.
  zv::net::guid ProviderGUID;
  std::unique_ptr<zv::net::session> Connection;  // taken over by Open, completed or not
  std::string PlayerName, ProviderName, SessionName;  // Windows-1251
  int Tag = 0;  // 1 once a room has been created or joined
};

extern TDXPlayForm* DXPlayForm;  // made at start-up, never shown
