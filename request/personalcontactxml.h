#pragma once

#include <QJsonObject>
#include <QString>

// The body of an add-personal-contact request:
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <Personal xmlns="...">
//       <entry>
//           <name>...</name>
//           <number>...</number>
//       </entry>
//   </Personal>
//
// "name" and "number" are written only when the request has the member; a member
// that is not a JSON string gives an empty element.
QString personalContactXml(const QJsonObject &request, const QString &xmlNamespace);
