#pragma once
// The application-wide cross-hair mouse cursor of a probing widget. Push and Pop are paired by a
// flag: the cursor is pushed at most once and popped only when this holder pushed it, so no
// sequence of button presses can leave it on the application's cursor stack.
class CrossHairCursor
{
public:
  CrossHairCursor() = default;
  CrossHairCursor(const CrossHairCursor&) = delete;
  CrossHairCursor& operator=(const CrossHairCursor&) = delete;
  ~CrossHairCursor() { Pop(); }

  void Push();
  void Pop();
  bool IsPushed() const { return Pushed; }

private:
  bool Pushed = false;
};
