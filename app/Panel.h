// A container with a bevelled edge: an outer and an inner bevel, each raised, lowered or
// none, optionally softened. The side panels and the keyboard's panel.
#pragma once

#include <QWidget>

namespace traqueta {

class Panel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(Bevel bevelOuter READ BevelOuter WRITE SetBevelOuter)
    Q_PROPERTY(Bevel bevelInner READ BevelInner WRITE SetBevelInner)
    Q_PROPERTY(bool softBevel READ SoftBevel WRITE SetSoftBevel)

public:
    enum Bevel { None, Lowered, Raised };
    Q_ENUM(Bevel)

    explicit Panel(QWidget* parent = nullptr);

    Bevel BevelOuter() const { return outer_; }
    void SetBevelOuter(Bevel bevel);
    Bevel BevelInner() const { return inner_; }
    void SetBevelInner(Bevel bevel);
    bool SoftBevel() const { return soft_; }
    void SetSoftBevel(bool soft);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Bevel outer_ = Raised;
    Bevel inner_ = None;
    bool soft_ = false;
};

}  // namespace traqueta
