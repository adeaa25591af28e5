// The selector unit: chooses one of its sources and tells its listeners (the
// units on its inputs) before and after a change.
#pragma once

#include "AudioUnit.h"
#include "ObjectList.h"
#include "UnitControls.h"

class CSelectorUnit : public ISelectorControl, public CAudioUnit {
 public:
  DECLARE_STD_UNKNOWN();
  CSelectorUnit(PUNKNOWN UnknownOuter, ULONG UnitId);
  ~CSelectorUnit() override;

  // Creates the listener list, then stores the sources.
  STDMETHODIMP_(NTSTATUS) Init(ULONG Count, const ULONG* Ids) override;

  // ISelectorControl
  STDMETHODIMP_(NTSTATUS) GetSelection(PULONG Selection) override;
  STDMETHODIMP_(NTSTATUS) SetSelection(ULONG Input) override;
  STDMETHODIMP_(NTSTATUS) GetNumOfSources(PULONG Count) override;
  STDMETHODIMP_(NTSTATUS) AddSelectionListener(PSELECTIONLISTENER Listener) override;

 protected:
  ULONG m_Selection;         // 1-based position in the source list
  CObjectList* m_Listeners;  // ISelectionListener pointers, one reference each
};
