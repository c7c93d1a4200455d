/*
 * Damage is subtracted from Life without a floor, so Life can go negative.
 */
#include "component/damage.h"

namespace quelar::component {

double Damage::GetLife() const { return Life; }
void Damage::SetDamage(double damage) { Life -= damage; }
void Damage::SetHit(bool value) { Hit = value; }

}  // namespace quelar::component
